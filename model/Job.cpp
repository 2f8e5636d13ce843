/*
 * Builds a job from launch dimensions, collects its tasks and named global values, checks that
 * every global-bound kernel parameter matches its value, and writes or reads the whole job as
 * tagged items. Global values live both in an ordered list, used for the wire, and in a name
 * index, used for lookup; addGlobalValue keeps the two in step. The wire form is the job header,
 * the global value count and values through GlobalValueCodec, then the task count and Task bodies.
 * deserializeBinary reads them in that order and rebuilds the job through the constructor, so the
 * same dimension check applies.
 */
#include "model/Job.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/GlobalValueCodec.h"
#include "model/LaunchDimensions.h"
#include "model/ParameterType.h"
#include "model/ReadBudget.h"
#include "model/UuidGenerator.h"

namespace VEXA_NS {

namespace {

// Runs inside the constructor's initializer list, so a bad dimension throws during construction
// and no Job comes into being.
std::string checkedUuid(int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY, int blockDimZ) {
    LaunchDimensions::check("Failed create job object", gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY,
                            blockDimZ);
    return UuidGenerator::instance().createRandom();
}

}  // namespace

// maxRunTime starts at 0 and concurrentRun false until their setters run.
Job::Job(const std::string& jobName, int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY,
         int blockDimZ, int sharedMemory)
    : _jobName(std::make_shared<const std::string>(jobName)),
      _uuid(checkedUuid(gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ)),
      _gridDimX(gridDimX),
      _gridDimY(gridDimY),
      _gridDimZ(gridDimZ),
      _blockDimX(blockDimX),
      _blockDimY(blockDimY),
      _blockDimZ(blockDimZ),
      _sharedMemory(sharedMemory),
      _maxRunTime(0),
      _concurrentRun(false) {}

void Job::addTask(const std::shared_ptr<Task>& task) {
    // Null tasks are refused so that validate and serializeBinary can dereference every entry.
    if (!task) throw Poco::Exception("Failed add task. Task is empty");
    _taskList.push_back(task);
}

void Job::addGlobalValue(const std::shared_ptr<Value>& value) {
    if (!value) throw Poco::Exception("Failed add global value. Global value is empty");
    // emplace refuses a second value with the same name, so names stay unique. The index is filled
    // before the list.
    if (!_globalValueIndex.emplace(value->getName(), value).second) {
        throw Poco::Exception("Failed add global value. Global value with this name already exist");
    }
    try {
        _globalValueList.push_back(value);
    } catch (...) {
        _globalValueIndex.erase(value->getName());
        throw;
    }
}

std::shared_ptr<Value> Job::getGlobalValue(const std::string& name) const {
    const auto found = _globalValueIndex.find(name);
    // An unknown name gives a null pointer rather than an exception.
    return found == _globalValueIndex.end() ? nullptr : found->second;
}

bool Job::validate() const {
    // A job with no tasks does not validate.
    if (_taskList.empty()) return false;
    for (const auto& task : _taskList) {
        // A task without a kernel has no parameters to look at.
        if (!task->getKernel()) return false;
        for (const auto& parameter : task->getKernel()->getParameterList()) {
            const std::string& globalName = parameter->getGlobalValueName();
            // Parameters not bound to a global value are not checked against the job's values.
            if (globalName.empty()) continue;
            // A global-bound parameter must be an input; any other parameter type fails the job.
            if (parameter->getParameterType() != PARAMETER_TYPE_INPUT) return false;
            const std::shared_ptr<Value> value = getGlobalValue(globalName);
            if (!value) return false;
            // Types compare as ints, so an Int value (2) bound to a Float parameter (4) fails.
            if (static_cast<int>(value->getDataType()) != parameter->getDataType()) return false;
        }
        // The task's own check runs only after all of its global bindings pass.
        if (!task->validate()) return false;
    }
    return true;
}

bool Job::isSingleThread() const {
    return LaunchDimensions::isSingleThread(_gridDimX, _gridDimY, _gridDimZ, _blockDimX, _blockDimY, _blockDimZ);
}

void Job::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(*_jobName);
        parser.serialize(_gridDimX);
        parser.serialize(_gridDimY);
        parser.serialize(_gridDimZ);
        parser.serialize(_blockDimX);
        parser.serialize(_blockDimY);
        parser.serialize(_blockDimZ);
        parser.serialize(_sharedMemory);
        parser.serialize(_maxRunTime);
        // The flag is one char item, 1 or 0.
        parser.serialize(static_cast<char>(_concurrentRun ? 1 : 0));
        // The global value count goes out before the values, and GlobalValueCodec writes each
        // value with its type byte.
        parser.serialize(static_cast<int>(_globalValueList.size()));
    }
    for (const auto& value : _globalValueList) GlobalValueCodec::write(*value, out, networkByteOrder);
    // The task count follows the last global value, so a reader must consume every value before it
    // reaches this count.
    BinaryParser(out, networkByteOrder).serialize(static_cast<int>(_taskList.size()));
    for (const auto& task : _taskList) task->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<Job> Job::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // With the shared storage of its job name.
    ReadBudget::owe(ReadBudget::sharedObject<Job>() + ReadBudget::sharedObject<std::string>());
    std::string jobName;
    int gridDimX = 0, gridDimY = 0, gridDimZ = 0, blockDimX = 0, blockDimY = 0, blockDimZ = 0;
    int sharedMemory = 0;
    int maxRunTime = 0;
    char concurrentRun = 0;
    int valueCount = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(jobName);
        parser.deserialize(gridDimX);
        parser.deserialize(gridDimY);
        parser.deserialize(gridDimZ);
        parser.deserialize(blockDimX);
        parser.deserialize(blockDimY);
        parser.deserialize(blockDimZ);
        parser.deserialize(sharedMemory);
        parser.deserialize(maxRunTime);
        parser.deserialize(concurrentRun);
    }
    // The constructor reruns the dimension check and draws a fresh uuid. The uuid is not on the
    // wire, so a job that is read gets a new one.
    auto job = std::make_shared<Job>(jobName, gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ,
                                     sharedMemory);
    job->setMaxRunTime(maxRunTime);
    // Any nonzero byte is a set flag, whatever its sign.
    job->setConcurrentRun(concurrentRun != 0);

    BinaryParser(in, networkByteOrder).deserialize(valueCount);
    // A count of 0 or less reads no values.
    for (int i = 0; i < valueCount; ++i) {
        std::shared_ptr<Value> value =
            GlobalValueCodec::read(in, networkByteOrder, "Failed deserialize job object. Incorrect global value type");
        // Listed and indexed by name; charged with the next item read.
        ReadBudget::owe(ReadBudget::kListEntry + ReadBudget::indexEntry() +
                        ReadBudget::text(value->getName().size()));
        // A duplicate name throws here and ends the read.
        job->addGlobalValue(value);
    }
    int taskCount = 0;
    BinaryParser(in, networkByteOrder).deserialize(taskCount);
    // Each task entry is owed before its body is read; a count of 0 or less reads none.
    for (int i = 0; i < taskCount; ++i) {
        ReadBudget::owe(ReadBudget::kListEntry);
        job->addTask(Task::deserializeBinary(in, networkByteOrder));
    }
    return job;
}

}  // namespace VEXA_NS
