#include "fuzz/ReaderFuzz.h"

#include <optional>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <Poco/Exception.h>

#include "model/Config.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/GlobalValueCodec.h"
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
#include "model/SerializedForm.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"

namespace vexa_server {

namespace {

template <class T, class = void>
struct HasGetCopy : std::false_type {};
template <class T>
struct HasGetCopy<T, std::void_t<decltype(std::declval<const T&>().getCopy())>> : std::true_type {};

template <class T, class = void>
struct HasValidate : std::false_type {};
template <class T>
struct HasValidate<T, std::void_t<decltype(std::declval<const T&>().validate())>> : std::true_type {};

template <class T, class = void>
struct HasValidateValues : std::false_type {};
template <class T>
struct HasValidateValues<T, std::void_t<decltype(std::declval<const T&>().validate(true))>> : std::true_type {};

// A parameter that holds both a value and a global value name keeps only the
// value in its copy; the original is brought to that form before the two are
// compared, so every other difference still shows.
void keepOnlyValues(Parameter& parameter) {
    if (parameter.getValue() && !parameter.getGlobalValueName().empty()) parameter.setGlobalValue(std::string());
}
void keepOnlyValues(Kernel& kernel) {
    for (auto& parameter : kernel.getParameterList()) keepOnlyValues(*parameter);
}
template <class T>
void keepOnlyValues(T&) {}

template <class T>
std::string written(T& entity, bool networkByteOrder) {
    std::ostringstream out;
    entity.serializeBinary(out, networkByteOrder);
    return out.str();
}

// Reads one object, sets accepted, and returns the object's binary form
// written again in the same order. On the way it runs what the server runs
// on a received object: its checks, its JSON form and its deep copy, which
// must write the same form as the original.
using ReadWrite = std::string (*)(std::istream& in, bool networkByteOrder, bool& accepted);

template <class T>
std::string readWrite(std::istream& in, bool networkByteOrder, bool& accepted) {
    std::shared_ptr<T> object = T::deserializeBinary(in, networkByteOrder);
    if (!object) throw std::logic_error("reader returned no object");
    accepted = true;
    if constexpr (HasValidate<T>::value) object->validate();
    if constexpr (HasValidateValues<T>::value) {
        object->validate(false);
        object->validate(true);
    }
    try {
        object->toJSON();
    } catch (const Poco::Exception&) {
        // Some objects have no JSON form (a kernel without parameters); the
        // refusal must not skip the round trip below.
    }
    std::string form = written(*object, networkByteOrder);
    // The server writes its bodies through SerializedForm: the same bytes.
    if (SerializedForm::of(*object, networkByteOrder) != form) {
        throw std::logic_error("a presized form differs from a string stream's");
    }
    if constexpr (HasGetCopy<T>::value) {
        std::string copied = written(*object->getCopy(), networkByteOrder);
        keepOnlyValues(*object);
        if (copied != written(*object, networkByteOrder)) {
            throw std::logic_error("a copy writes another form than its original");
        }
    }
    return form;
}

std::string readWriteValue(std::istream& in, bool networkByteOrder, bool& accepted) {
    std::shared_ptr<Value> value = GlobalValueCodec::read(in, networkByteOrder, "bad value type");
    if (!value) throw std::logic_error("reader returned no object");
    accepted = true;
    std::ostringstream out;
    GlobalValueCodec::write(*value, out, networkByteOrder);
    std::ostringstream copy;
    GlobalValueCodec::write(*value->getCopy(), copy, networkByteOrder);
    if (copy.str() != out.str()) throw std::logic_error("a copy writes another form than its original");
    return out.str();
}

struct Reader {
    const char* name;
    ReadWrite readWrite;
    // True: read inside a request's budget. False: read as a reply outside
    // any request, where the reader must open the default budget itself.
    bool inRequest = true;
};

// New readers go at the end, so the selector bytes of checked-in inputs keep
// their meaning.
const Reader kReaders[] = {
    {"Response", &readWrite<Response>},
    {"Device", &readWrite<Device>},
    {"DeviceList", &readWrite<DeviceList>},
    {"EngineSystemInfo", &readWrite<EngineSystemInfo>},
    {"MasterEngineInfo", &readWrite<MasterEngineInfo>},
    {"MasterSystemInfo", &readWrite<MasterSystemInfo>},
    {"JobResult", &readWrite<JobResult>},
    {"JobStatus", &readWrite<JobStatus>},
    {"JobStatusList", &readWrite<JobStatusList>},
    {"TaskResult", &readWrite<TaskResult>},
    {"TaskStatus", &readWrite<TaskStatus>},
    {"TaskGroupResultList", &readWrite<TaskGroupResultList>},
    {"Kernel", &readWrite<Kernel>},
    {"KernelList", &readWrite<KernelList>},
    {"Parameter", &readWrite<Parameter>},
    {"Module", &readWrite<Module>},
    {"ModuleList", &readWrite<ModuleList>},
    {"ModuleFile", &readWrite<ModuleFile>},
    {"Job", &readWrite<Job>},
    {"Task", &readWrite<Task>},
    {"TaskList", &readWrite<TaskList>},
    {"Value", &readWriteValue},
    {"Reply", &readWrite<Response>, false},
};

// The default budget of a read outside a request is "max.request.size": set
// it to the fuzzing budget once, before the first read.
void limitDefaultBudget() {
    static const bool limited = [] {
        Config::fallback().setUInt64("max.request.size", ReaderFuzz::kReadBudget);
        return true;
    }();
    (void)limited;
}

constexpr std::size_t kReaderCount = sizeof(kReaders) / sizeof(kReaders[0]);

}  // namespace

bool ReaderFuzz::run(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return false;
    const bool networkByteOrder = (data[0] & 1) != 0;
    const Reader& reader = kReaders[(data[0] >> 1) % kReaderCount];

    limitDefaultBudget();
    bool accepted = false;
    std::string written;
    {
        std::optional<ReadBudget::Scope> budget;
        if (reader.inRequest) budget.emplace(kReadBudget);
        std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        try {
            written = reader.readWrite(in, networkByteOrder, accepted);
        } catch (const Poco::Exception&) {
            // A refused input, or an object its writer refuses (an envelope
            // of an unknown type); either way nothing more to compare.
            return accepted;
        }
    }

    // What a writer produced must read back to the same form. It carries the
    // zeros of each bare count as elements, whose buffers the budget pays
    // for: at most the budget once more, with a buffer's header for each,
    // which costs less than the value the first read made for it.
    std::string rewritten;
    {
        ReadBudget::Scope budget(3 * kReadBudget);
        std::istringstream in(written);
        try {
            rewritten = reader.readWrite(in, networkByteOrder, accepted);
        } catch (const Poco::Exception& e) {
            throw std::logic_error(std::string(reader.name) + ": written form does not read back: " +
                                   e.displayText());
        }
        // A reader that stops short of its own form would misread whatever
        // follows it in an envelope or a list.
        if (in.peek() != std::char_traits<char>::eof()) {
            throw std::logic_error(std::string(reader.name) + ": written form is not read to its end");
        }
    }
    if (rewritten != written) {
        throw std::logic_error(std::string(reader.name) + ": written form changes on a round trip");
    }
    return true;
}

std::size_t ReaderFuzz::readerCount() {
    return kReaderCount;
}

const char* ReaderFuzz::readerName(std::size_t index) {
    return kReaders[index].name;
}

std::uint8_t ReaderFuzz::selector(std::size_t index, bool networkByteOrder) {
    return static_cast<std::uint8_t>((index << 1) | (networkByteOrder ? 1 : 0));
}

}  // namespace vexa_server
