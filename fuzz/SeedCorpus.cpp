/*
 * Builds the seed inputs for the reader fuzz target. Small helpers build fully filled model
 * objects: a three-parameter kernel, a device, task and job statuses, and task results.
 * seedObjects pairs each object with a name of the form "Reader-tag" and a Writer that writes the
 * object in a given byte order. make turns each pair into two seeds, one per byte order, each led
 * by the selector byte of the reader named before the first '-'. Reader indices are looked up from
 * ReaderFuzz by name, so a name with no matching reader throws std::logic_error.
 */
#include "fuzz/SeedCorpus.h"

#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "fuzz/ReaderFuzz.h"
#include "model/DataType.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/ExecutionStatus.h"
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
#include "model/ParameterType.h"
#include "model/Response.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "model/ValueDoubleArray.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "model/ValueLong.h"
#include "model/ValueString.h"

namespace vexa_server {

namespace {

// The three parameters, at positions 0, 1 and 2, are an int input holding 3, an input-output float
// array holding three floats, and a double array that names the global value "table" instead of
// holding one. Every reader that nests a kernel therefore meets a set scalar, an array and a
// global reference.
std::shared_ptr<Kernel> makeKernel(const std::string& name) {
    auto kernel = std::make_shared<Kernel>(name, "module", "1.0", 1, "seed kernel");
    auto factor = std::make_shared<Parameter>("factor", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "scale");
    factor->setValue(std::make_shared<ValueInt>(3, "factor"));
    auto data = std::make_shared<Parameter>("data", 1, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_INPUT_OUTPUT);
    const float floats[] = {1.5f, -2.0f, 3.25f};
    data->setValue(std::make_shared<ValueFloatArray>(floats, 3, "data"));
    auto shared = std::make_shared<Parameter>("table", 2, DATA_TYPE_DOUBLE_ARRAY, PARAMETER_TYPE_INPUT);
    shared->setGlobalValue("table");
    kernel->addParameter(factor);
    kernel->addParameter(data);
    kernel->addParameter(shared);
    return kernel;
}

// Two doubles named "table", the name the kernel's third parameter refers to. TaskList and Job
// carry it beside their tasks, and it is also one of the Value seeds.
std::shared_ptr<Value> makeGlobalValue() {
    const double table[] = {0.5, 0.25};
    return std::make_shared<ValueDoubleArray>(table, 2, "table");
}

// Each task wraps a fresh "scale" kernel. The numbers after it are repeated in the same order by
// the Job and TaskList seeds below.
std::shared_ptr<Task> makeTask(const std::string& name) {
    return std::make_shared<Task>(name, makeKernel("scale"), 2, 1, 1, 32, 1, 1, 0);
}

std::shared_ptr<Device> makeDevice(int id) {
    auto device = std::make_shared<Device>(id);
    device->setIpAddress("10.0.0.7");
    device->setPort(8081);
    device->setName("seed device");
    device->setMajor(7);
    device->setMinor(5);
    // The shift is done in 64 bits because 8 << 30 is 8589934592, which does not fit an int.
    device->setTotalGlobalMem(std::int64_t(8) << 30);
    device->setMultiProcessorCount(40);
    device->setClockRate(1590000);
    device->setTotalConstMem(65536);
    device->setSharedMemPerBlock(49152);
    device->setWarpSize(32);
    return device;
}

std::shared_ptr<TaskStatus> makeTaskStatus(const std::string& name) {
    auto status = std::make_shared<TaskStatus>(name, "00000000-0000-4000-8000-000000000001");
    status->setExecutionStatus(EXECUTION_SUCCESS);
    status->setStartTimestamp("2026-01-02 03:04:05");
    status->setExecution(1.25);
    status->setIpAddress("10.0.0.7");
    status->setPort(8081);
    return status;
}

// Takes the parameter list of a fresh "scale" kernel, so the result holds all three parameters
// with their values; hence the tag "three".
std::shared_ptr<TaskResult> makeTaskResult(const std::string& name) {
    auto kernel = makeKernel("scale");
    return std::make_shared<TaskResult>(name, "00000000-0000-4000-8000-000000000001", kernel->getParameterList());
}

// An in-progress job with two task statuses, used alone and inside the JobStatusList seed.
std::shared_ptr<JobStatus> makeJobStatus() {
    auto status = std::make_shared<JobStatus>("seed job", "00000000-0000-4000-8000-000000000002");
    status->setExecutionStatus(EXECUTION_IN_PROGRESS);
    status->addTaskStatus(makeTaskStatus("task 0"));
    status->addTaskStatus(makeTaskStatus("task 1"));
    return status;
}

// One task result and the matching status for "task 0", under the same job name and UUID text as
// the JobStatus, JobResult and TaskList seeds.
std::shared_ptr<TaskGroupResultList> makeGroupResults() {
    auto list = std::make_shared<TaskGroupResultList>(7, "seed job", "00000000-0000-4000-8000-000000000002");
    list->addTaskResult(makeTaskResult("task 0"));
    list->addTaskStatus(makeTaskStatus("task 0"));
    return list;
}

// One seed object per reader, in the order of ReaderFuzz's table.
using Writer = std::function<void(std::ostream&, bool)>;

// Captures the shared_ptr by value, so the object outlives the locals of seedObjects and stays
// alive as long as the Writer is kept.
template <class T>
Writer entityWriter(std::shared_ptr<T> entity) {
    return [entity](std::ostream& out, bool order) { entity->serializeBinary(out, order); };
}

std::vector<std::pair<std::string, Writer>> seedObjects() {
    std::vector<std::pair<std::string, Writer>> seeds;
    // A seed name is the reader's name, a '-' and a tag; readerIndex later splits the name at the
    // first '-'.
    auto add = [&seeds](const std::string& reader, const std::string& tag, Writer writer) {
        seeds.emplace_back(reader + "-" + tag, std::move(writer));
    };

    // The first envelope carries an error and no entity; the two below are successful replies
    // carrying a device and a task group result list.
    auto failed = std::make_shared<Response>();
    failed->setError("Failed get device. Device not found");
    add("Response", "error", entityWriter(failed));
    auto device = std::make_shared<Response>(ENTITY_DEVICE, makeDevice(0));
    device->setStatus(true);
    add("Response", "device", entityWriter(device));
    auto results = std::make_shared<Response>(ENTITY_TASK_GROUP_RESULT_LIST, makeGroupResults());
    results->setStatus(true);
    add("Response", "results", entityWriter(results));
    // The same two envelopes again, so only the selector byte differs from their Response seeds.
    add("Reply", "device", entityWriter(device));
    add("Reply", "results", entityWriter(results));

    // Values are written through GlobalValueCodec rather than serializeBinary, and each seed is
    // tagged by the value's own name. The list covers a double array, a long and a string.
    for (const std::shared_ptr<Value>& value :
         {makeGlobalValue(), std::shared_ptr<Value>(std::make_shared<ValueLong>(-5, "count")),
          std::shared_ptr<Value>(std::make_shared<ValueString>("text", "label"))}) {
        add("Value", value->getName(), [value](std::ostream& out, bool order) {
            GlobalValueCodec::write(*value, out, order);
        });
    }

    auto parameter = std::make_shared<Parameter>("factor", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "scale");
    parameter->setValue(std::make_shared<ValueInt>(3, "factor"));
    add("Parameter", "int", entityWriter(parameter));

    add("Kernel", "scale", entityWriter(makeKernel("scale")));
    auto kernels = std::make_shared<KernelList>();
    kernels->addKernel(makeKernel("scale"));
    kernels->addKernel(makeKernel("shift"));
    add("KernelList", "two", entityWriter(kernels));

    auto module = std::make_shared<Module>("module", "1.0", 1, "seed module");
    add("Module", "one", entityWriter(module));
    auto modules = std::make_shared<ModuleList>();
    modules->addModule(module);
    modules->addModule(std::make_shared<Module>("other", "2.1", 2));
    add("ModuleList", "two", entityWriter(modules));
    add("ModuleFile", "small",
        entityWriter(std::make_shared<ModuleFile>("module/1.0/kernels.bin", 7, 5, std::vector<char>{'\x7f', 'E', 'L'})));

    add("Device", "one", entityWriter(makeDevice(0)));
    auto devices = std::make_shared<DeviceList>();
    devices->addDevice(makeDevice(0));
    devices->addDevice(makeDevice(1));
    add("DeviceList", "two", entityWriter(devices));

    auto engine = std::make_shared<EngineSystemInfo>(8081, "1.0");
    engine->setIpAddress("10.0.0.7");
    engine->setSystemStatus(true);
    engine->setSystemMessage("Success");
    engine->setNumberOfTask(2);
    add("EngineSystemInfo", "one", entityWriter(engine));
    auto engineInfo = std::make_shared<MasterEngineInfo>("10.0.0.7", 8081, true);
    engineInfo->setDevice(makeDevice(0));
    engineInfo->setVersion("1.0");
    engineInfo->setNumberOfTask(2);
    engineInfo->setEngineMessage("Success");
    add("MasterEngineInfo", "one", entityWriter(engineInfo));
    auto system = std::make_shared<MasterSystemInfo>("1.0", "Success");
    // Nests the engine info, with its device, inside the system info, so one seed reaches three
    // readers deep.
    system->setMasterEngineInfoList({engineInfo});
    add("MasterSystemInfo", "one", entityWriter(system));

    add("TaskStatus", "success", entityWriter(makeTaskStatus("task 0")));
    add("TaskResult", "three", entityWriter(makeTaskResult("task 0")));
    add("JobStatus", "two", entityWriter(makeJobStatus()));
    auto jobResult = std::make_shared<JobResult>("seed job", "00000000-0000-4000-8000-000000000002");
    jobResult->addTaskResult(makeTaskResult("task 0"));
    add("JobResult", "one", entityWriter(jobResult));
    auto statuses = std::make_shared<JobStatusList>();
    statuses->addJobStatus(makeJobStatus());
    add("JobStatusList", "one", entityWriter(statuses));
    add("TaskGroupResultList", "one", entityWriter(makeGroupResults()));

    add("Task", "scale", entityWriter(makeTask("task 0")));
    // Its numbers repeat those of makeTask with one more trailing zero. The task is added together
    // with its own parameter count.
    auto taskList = std::make_shared<TaskList>(7, "seed job", "00000000-0000-4000-8000-000000000002", 2, 1, 1, 32,
                                               1, 1, 0, 0);
    auto task = makeTask("task 0");
    taskList->addTask(task, task->getParametersSize());
    taskList->addGlobalValue(makeGlobalValue());
    add("TaskList", "one", entityWriter(taskList));
    auto job = std::make_shared<Job>("seed job", 2, 1, 1, 32, 1, 1, 0);
    job->addTask(makeTask("task 0"));
    job->addTask(makeTask("task 1"));
    job->addGlobalValue(makeGlobalValue());
    add("Job", "two", entityWriter(job));
    return seeds;
}

// Compares the text before the first '-' with each reader name; for example, "TaskList-one" yields
// "TaskList" at whatever index the table holds it. A name with no '-' is used whole, since find
// returns npos and substr then keeps everything.
std::size_t readerIndex(const std::string& seedName) {
    const std::string reader = seedName.substr(0, seedName.find('-'));
    for (std::size_t i = 0; i < ReaderFuzz::readerCount(); ++i) {
        if (reader == ReaderFuzz::readerName(i)) return i;
    }
    throw std::logic_error("no reader named " + reader);
}

}  // namespace

// Each seed object gives two seeds, host order first: its selector byte, then the object written
// in that order. The 28 objects above give 56 seeds, such as "Kernel-scale-host" and
// "Kernel-scale-net".
std::vector<SeedCorpus::Seed> SeedCorpus::make() {
    std::vector<Seed> seeds;
    for (const auto& object : seedObjects()) {
        const std::size_t index = readerIndex(object.first);
        for (bool order : {false, true}) {
            std::ostringstream out;
            // The selector byte encodes both the reader and the byte order, so the reader reads
            // the body in the order it was written.
            out.put(static_cast<char>(ReaderFuzz::selector(index, order)));
            object.second(out, order);
            seeds.push_back({object.first + (order ? "-net" : "-host"), out.str()});
        }
    }
    return seeds;
}

}  // namespace vexa_server
