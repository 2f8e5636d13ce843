/*
 * Builds one sample of each wire entity with fixed contents, writes it in the chosen byte order,
 * and reads such bytes back to write them again. written returns named byte strings that the
 * equality test compares across builds. rewritten picks the reader for a kind, deserializes,
 * reserializes, and demands that every input byte was consumed. Samples mix extreme, negative and
 * empty values with optional fields both set and left out, so a difference in any field shows in
 * the bytes. The namespace comes from VEXA_NS, which lets this one source build into both
 * namespaces the test calls.
 */
#include "WireSamples.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "model/DataType.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/EntityType.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"
#include "model/ParameterType.h"
#include "model/Response.h"
#include "model/ValueByte.h"
#include "model/ValueByteArray.h"
#include "model/ValueDouble.h"
#include "model/ValueDoubleArray.h"
#include "model/ValueFloat.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "model/ValueIntArray.h"
#include "model/ValueLong.h"
#include "model/ValueLongArray.h"

namespace VEXA_NS {
namespace samples {

namespace {

// The data type is taken from the value, so the two always agree. The description comes from the
// name: "b" gives "about b".
std::shared_ptr<Parameter> parameter(const std::string& name, int order, int parameterType,
                                     const std::shared_ptr<Value>& value) {
    auto made = std::make_shared<Parameter>(name, order, static_cast<int>(value->getDataType()), parameterType,
                                            "about " + name);
    made->setValue(value);
    return made;
}

// A kernel with one parameter of each of the ten value classes, and one that
// takes a job global value.
std::shared_ptr<Kernel> kernelWithEveryValue() {
    // Holds a zero byte inside the array and a byte with the high bit set, so a writer that stops
    // at a zero byte or sign-extends would write different bytes.
    const char bytes[] = {'a', '\0', '\xff'};
    const int ints[] = {-1, 0, 2147483647};
    const std::int64_t longs[] = {-9000000000LL, 1};
    const float floats[] = {1.5f, -0.25f};
    const double doubles[] = {3.25, -1e300};
    auto kernel = std::make_shared<Kernel>("scale", "linear", "1.2", 1, "scales a vector");
    int order = 0;
    // order counts up from 0 across all eleven parameters, so g ends at 10.
    kernel->addParameter(parameter("b", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueByte>('\x80', "b")));
    kernel->addParameter(parameter("i", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueInt>(-7, "i")));
    kernel->addParameter(
        parameter("l", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueLong>(1LL << 40, "l")));
    kernel->addParameter(parameter("f", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueFloat>(0.1f, "f")));
    kernel->addParameter(parameter("d", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueDouble>(2.5, "d")));
    // ba is input-output and ia is output, while every other parameter is input, so all three
    // parameter types are written.
    kernel->addParameter(parameter("ba", order++, PARAMETER_TYPE_INPUT_OUTPUT,
                                   std::make_shared<ValueByteArray>(bytes, 3, "ba")));
    kernel->addParameter(
        parameter("ia", order++, PARAMETER_TYPE_OUTPUT, std::make_shared<ValueIntArray>(ints, 3, "ia")));
    kernel->addParameter(
        parameter("la", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueLongArray>(longs, 2, "la")));
    kernel->addParameter(
        parameter("fa", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueFloatArray>(floats, 2, "fa")));
    kernel->addParameter(
        parameter("da", order++, PARAMETER_TYPE_INPUT, std::make_shared<ValueDoubleArray>(doubles, 2, "da")));
    // g carries no value. It names the job global "factor" that job() adds, and it uses the
    // constructor with no description.
    auto global = std::make_shared<Parameter>("g", order++, DATA_TYPE_DOUBLE, PARAMETER_TYPE_INPUT);
    global->setGlobalValue("factor");
    kernel->addParameter(global);
    return kernel;
}

// A kernel as the catalogue describes it: parameters without values.
std::shared_ptr<Kernel> kernelDefinition(const std::string& name) {
    auto kernel = std::make_shared<Kernel>(name, "linear", "1.2", 1, "");
    // in has a description and out uses the constructor without one, so both forms are written.
    kernel->addParameter(std::make_shared<Parameter>("in", 0, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_INPUT, "x"));
    kernel->addParameter(std::make_shared<Parameter>("out", 1, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_OUTPUT));
    return kernel;
}

std::shared_ptr<Job> job() {
    auto made = std::make_shared<Job>("sample job", 4, 2, 1, 64, 1, 1, 1024);
    made->setMaxRunTime(30);
    made->setConcurrentRun(true);
    const int weights[] = {3, 1, 4, 1, 5};
    // Adds the "factor" global that g in kernelWithEveryValue refers to.
    made->addGlobalValue(std::make_shared<ValueDouble>(0.5, "factor"));
    made->addGlobalValue(std::make_shared<ValueIntArray>(weights, 5, "weights"));
    // Each task gets its own kernel from a fresh call.
    made->addTask(std::make_shared<Task>("first", kernelWithEveryValue(), 1, 1, 1, 32, 2, 1, 0));
    made->addTask(std::make_shared<Task>("second", kernelWithEveryValue(), 8, 8, 1, 16, 16, 1, 256));
    return made;
}

std::shared_ptr<KernelList> kernelList() {
    auto list = std::make_shared<KernelList>();
    list->addKernel(kernelDefinition("scale"));
    list->addKernel(kernelDefinition("shift"));
    return list;
}

std::shared_ptr<ModuleFile> moduleFile() {
    // The contents include a zero byte, so they must be carried by their length.
    return std::make_shared<ModuleFile>("linear.ptx", 7, 5, std::vector<char>{'\x7f', 'E', 'L', 'F', '\0', '\x01'});
}

std::shared_ptr<ModuleList> moduleList() {
    auto list = std::make_shared<ModuleList>();
    list->addModule(std::make_shared<Module>("linear", "1.2", 1, "vectors"));
    // The second module omits the description, so the constructor default is written too.
    list->addModule(std::make_shared<Module>("sortnetwork", "1.0", 0));
    return list;
}

std::shared_ptr<JobStatus> jobStatus() {
    auto status = std::make_shared<JobStatus>("sample job", "4f2d6a4e-8c1b-4f0e-9a57-2b4d9c1e0f33");
    status->setExecutionStatus(3);
    status->setExecutionError("one task failed");
    status->setStartTimestamp("07-03-2026 14:05:09.042");
    status->setEndTimestamp("07-03-2026 14:05:10.500");
    status->setExecution(1.458);
    for (int i = 0; i < 2; ++i) {
        // The two task statuses differ in status, in error (the first one empty), in execution
        // time (0.75 and 1.75) and in port (9090 and 9091).
        auto task = std::make_shared<TaskStatus>(i == 0 ? "first" : "second", "task-" + std::to_string(i));
        task->setExecutionStatus(i == 0 ? 2 : 3);
        task->setExecutionError(i == 0 ? "" : "launch failed");
        task->setStartTimestamp("07-03-2026 14:05:09.100");
        task->setExecution(0.75 + i);
        task->setIpAddress("127.0.0.1");
        task->setPort(9090 + i);
        status->addTaskStatus(task);
    }
    return status;
}

std::shared_ptr<JobResult> jobResult() {
    auto result = std::make_shared<JobResult>("sample job", "4f2d6a4e-8c1b-4f0e-9a57-2b4d9c1e0f33");
    result->setExecutionStatus(2);
    // The first result carries a full parameter list; the second carries only a failure, so
    // results both with and without parameters are written.
    result->addTaskResult(std::make_shared<TaskResult>("first", "task-0", kernelWithEveryValue()->getParameterList()));
    auto failed = std::make_shared<TaskResult>("second", "task-1");
    failed->setExecutionStatus(3);
    failed->setExecutionError("launch failed");
    result->addTaskResult(failed);
    return result;
}

std::shared_ptr<Device> device(int id) {
    auto made = std::make_shared<Device>(id);
    made->setIpAddress("127.0.0.1");
    made->setPort(9090);
    made->setName("Stand-in GPU " + std::to_string(id));
    made->setMajor(8);
    made->setMinor(6);
    // A memory size above the 32-bit range, so the full width must be kept.
    made->setTotalGlobalMem(25769803776LL);
    made->setMultiProcessorCount(82);
    made->setClockRate(1695000);
    made->setWarpSize(32);
    made->setMaxThreadsPerBlock(1024);
    made->setMaxThreadsDimX(1024);
    return made;
}

std::shared_ptr<DeviceList> deviceList() {
    auto list = std::make_shared<DeviceList>();
    list->addDevice(device(0));
    list->addDevice(device(1));
    return list;
}

std::shared_ptr<Response> response() {
    // Sets both a wrapped JobStatus and an error text, so the envelope's entity and its error are
    // both written.
    auto envelope = std::make_shared<Response>(ENTITY_JOB_STATUS, jobStatus());
    envelope->setError("not an error");
    return envelope;
}

template <class T>
std::string bytesOf(T& entity, bool networkByteOrder) {
    // Writes into a string stream and returns every byte written.
    std::ostringstream out;
    entity.serializeBinary(out, networkByteOrder);
    return out.str();
}

// Reads one T and writes it again.
template <class T>
std::function<std::string(std::istream&, bool)> rewriteWith() {
    // Passes the freshly read object straight into bytesOf, so the result is exactly the bytes of
    // what was read.
    return [](std::istream& in, bool networkByteOrder) {
        return bytesOf(*T::deserializeBinary(in, networkByteOrder), networkByteOrder);
    };
}

}  // namespace

// Kind names here must match the keys in rewritten, since the test passes each kind back to it.
std::vector<WireSample> written(bool networkByteOrder) {
    return {
        {"Job", bytesOf(*job(), networkByteOrder)},
        {"Kernel", bytesOf(*kernelWithEveryValue(), networkByteOrder)},
        {"KernelList", bytesOf(*kernelList(), networkByteOrder)},
        {"Module", bytesOf(*std::make_shared<Module>("linear", "1.2", 2, "per capability"), networkByteOrder)},
        {"ModuleFile", bytesOf(*moduleFile(), networkByteOrder)},
        {"ModuleList", bytesOf(*moduleList(), networkByteOrder)},
        {"JobStatus", bytesOf(*jobStatus(), networkByteOrder)},
        {"JobResult", bytesOf(*jobResult(), networkByteOrder)},
        {"Device", bytesOf(*device(3), networkByteOrder)},
        {"DeviceList", bytesOf(*deviceList(), networkByteOrder)},
        {"Response", bytesOf(*response(), networkByteOrder)},
    };
}

std::string rewritten(const std::string& kind, const std::string& bytes, bool networkByteOrder) {
    using Rewrite = std::function<std::string(std::istream&, bool)>;
    // The map is rebuilt on each call. A kind that is missing here makes rewritten throw for a
    // sample that written produced.
    const std::map<std::string, Rewrite> readers = {
        {"Job", rewriteWith<Job>()},
        {"Kernel", rewriteWith<Kernel>()},
        {"KernelList", rewriteWith<KernelList>()},
        {"Module", rewriteWith<Module>()},
        {"ModuleFile", rewriteWith<ModuleFile>()},
        {"ModuleList", rewriteWith<ModuleList>()},
        {"JobStatus", rewriteWith<JobStatus>()},
        {"JobResult", rewriteWith<JobResult>()},
        {"Device", rewriteWith<Device>()},
        {"DeviceList", rewriteWith<DeviceList>()},
        {"Response", rewriteWith<Response>()},
    };
    const auto reader = readers.find(kind);
    // An unknown kind throws, so it cannot pass as a comparison of bytes.
    if (reader == readers.end()) throw std::invalid_argument("no sample kind " + kind);
    // Reads from a copy of the bytes, so the peek below shows exactly what the reader left.
    std::istringstream in(bytes);
    const std::string again = reader->second(in, networkByteOrder);
    // Every byte must have been read: a reader that stops early would hide
    // a difference behind an equal prefix.
    if (in.peek() != std::char_traits<char>::eof()) throw std::runtime_error(kind + " left bytes unread");
    return again;
}

}  // namespace samples
}  // namespace VEXA_NS
