#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/Entity.h"
#include "model/Namespace.h"
#include "model/Task.h"
#include "model/Value.h"

namespace VEXA_NS {

// What a client submits: a named set of tasks with the job's launch
// dimensions and the named global values that tasks may share. A job gets a
// fresh random uuid when it is constructed, also when it is read from the
// wire; that uuid keys its status and result on the master and is not part
// of the binary form.
//
// Wire form: string jobName, six int32 dimensions (grid X, Y, Z, block X, Y,
// Z), int32 sharedMemory, int32 maxRunTime, char concurrentRun, int32 count
// of global values then per value a char data type and the value's form,
// int32 count of tasks then each task's form.
//
// No locks: built by one thread, afterwards only read.
class Job : public Entity {
public:
    // Each dimension must be at least 1; the first that is not, in the order
    // of the arguments, throws Poco::Exception "Failed create job object.
    // Grid DimX is less then 1" (and so on). sharedMemory is not tested. The
    // uuid is taken after the checks. maxRunTime 0, concurrentRun false.
    Job(const std::string& jobName, int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY,
        int blockDimZ, int sharedMemory);

    const std::string& getJobName() const { return *_jobName; }
#ifdef VEXA_SERVER_BUILD
    // The name's storage, which the task lists the master makes of the job
    // share instead of each holding a copy.
    const std::shared_ptr<const std::string>& getSharedJobName() const { return _jobName; }
#endif
    const std::string& getUuid() const { return _uuid; }
    std::vector<std::shared_ptr<Task>>& getTaskList() { return _taskList; }
    const std::vector<std::shared_ptr<Value>>& getGlobalValueList() const { return _globalValueList; }
    int getGridDimX() const { return _gridDimX; }
    int getGridDimY() const { return _gridDimY; }
    int getGridDimZ() const { return _gridDimZ; }
    int getBlockDimX() const { return _blockDimX; }
    int getBlockDimY() const { return _blockDimY; }
    int getBlockDimZ() const { return _blockDimZ; }
    int getSharedMemory() const { return _sharedMemory; }
    // 0 means that the master's configured limit applies.
    int getMaxRunTime() const { return _maxRunTime; }
    void setMaxRunTime(int maxRunTime) { _maxRunTime = maxRunTime; }
    bool isConcurrentRun() const { return _concurrentRun; }
    void setConcurrentRun(bool concurrentRun) { _concurrentRun = concurrentRun; }

    // Appends task; an empty pointer throws Poco::Exception.
    void addTask(const std::shared_ptr<Task>& task);

    // Appends value. A name already held throws Poco::Exception "Failed add
    // global value. Global value with this name already exist"; an empty
    // pointer throws as well.
    void addGlobalValue(const std::shared_ptr<Value>& value);

    // The global value with that name, or an empty pointer.
    std::shared_ptr<Value> getGlobalValue(const std::string& name) const;

    // False for a job without tasks; false at the first task, in order, that
    // has no kernel, whose kernel names a global value on a non-Input
    // parameter, names one the job lacks or one of another data type, or that
    // fails Task::validate. Reports by its result only.
    bool validate() const;

    // True when all six dimensions are at most 1.
    bool isSingleThread() const;

    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads a whole job or nothing: codec, kernel and value failures, the
    // dimension checks, a global value type byte outside the data types
    // ("Failed deserialize job object. Incorrect global value type") and a
    // repeated global value name all propagate. Lists grow only as their
    // items arrive.
    static std::shared_ptr<Job> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::shared_ptr<const std::string> _jobName;
    const std::string _uuid;
    std::vector<std::shared_ptr<Task>> _taskList;
    std::vector<std::shared_ptr<Value>> _globalValueList;
    // The same values by name, so that adding and finding one costs no scan
    // of the list; names are unique and a value's name never changes.
    std::unordered_map<std::string, std::shared_ptr<Value>> _globalValueIndex;
    const int _gridDimX;
    const int _gridDimY;
    const int _gridDimZ;
    const int _blockDimX;
    const int _blockDimY;
    const int _blockDimZ;
    const int _sharedMemory;
    int _maxRunTime;
    bool _concurrentRun;
};

}  // namespace VEXA_NS
