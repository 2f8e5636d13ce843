// Feeds arbitrary bytes to the reply envelope reader and to every entity
// reader, in both byte orders. The first byte picks the reader and the order;
// the rest is the body. A reader may refuse the bytes with a Poco::Exception;
// anything else (a crash, another exception, an allocation over the budget)
// is a fault.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>

#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/JobStatusList.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/MasterEngineInfo.h"
#include "model/MasterSystemInfo.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"
#include "model/Parameter.h"
#include "model/ReadBudget.h"
#include "model/Response.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"

using namespace vexa_server;

namespace {

// Small enough that the run's malloc limit catches any allocation the budget
// should have refused.
constexpr std::uint64_t kFuzzBudget = 16u << 20;

using Reader = std::function<void(std::istream&, bool)>;

template <class T>
Reader readerOf() {
    return [](std::istream& in, bool order) { T::deserializeBinary(in, order); };
}

const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        readerOf<Response>(),     readerOf<Device>(),           readerOf<DeviceList>(),
        readerOf<EngineSystemInfo>(), readerOf<MasterEngineInfo>(), readerOf<MasterSystemInfo>(),
        readerOf<JobResult>(),    readerOf<JobStatus>(),        readerOf<JobStatusList>(),
        readerOf<TaskResult>(),   readerOf<TaskStatus>(),       readerOf<TaskGroupResultList>(),
        readerOf<Kernel>(),       readerOf<KernelList>(),       readerOf<Parameter>(),
        readerOf<Module>(),       readerOf<ModuleList>(),       readerOf<ModuleFile>(),
        readerOf<Job>(),          readerOf<Task>(),             readerOf<TaskList>(),
    };
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto& all = readers();
    const std::size_t pick = data[0] >> 1;
    const bool networkByteOrder = (data[0] & 1) != 0;
    if (pick >= all.size()) return 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    ReadBudget::Scope budget(kFuzzBudget);
    try {
        all[pick](in, networkByteOrder);
    } catch (const Poco::Exception&) {
        // A refused body is the expected outcome for most inputs.
    }
    return 0;
}
