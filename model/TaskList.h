#pragma once

#include <cstdint>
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

// The kind of a task list, sent as its type byte; the job manager picks it
// from each task's kernel module.
enum TaskListType {
    // Every task the two kinds below do not take.
    TASK_LIST_ORDINARY = 0,
    // Tasks of a module of type 4, or of the system module "sortnetwork".
    TASK_LIST_DEDICATED = 1,
    // Tasks of modules of type 1 or 2 in a job that asked for a concurrent run.
    TASK_LIST_CONCURRENT = 2
};

// The tasks of one job that go to one engine together, with the job's launch
// dimensions and the job global values those tasks use. The master makes
// and writes task lists; engines read them.
//
// Wire form: int64 groupId, string jobName, string jobUuid, char type, six
// int32 dimensions, int32 sharedMemory, int32 count of global values then
// per value a char data type and the value's form (in the map's order), int32
// count of tasks then each task's form. globalMemorySize is not sent.
//
// No locks: built by one thread, afterwards only read.
class TaskList : public Entity {
public:
    // No tasks, no global values, globalMemorySize 0. No checks; jobName
    // must not be null. The name is shared, never copied: the lists the
    // master makes of one job hold its name once however many there are.
    TaskList(std::int64_t groupId, std::shared_ptr<const std::string> jobName, const std::string& jobUuid,
             int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY, int blockDimZ, int sharedMemory,
             int type);
    // The same with a name of its own.
    TaskList(std::int64_t groupId, const std::string& jobName, const std::string& jobUuid, int gridDimX,
             int gridDimY, int gridDimZ, int blockDimX, int blockDimY, int blockDimZ, int sharedMemory, int type);

#ifdef VEXA_SERVER_BUILD
    // Copies everything but the global values and the memory total, which
    // start empty; the tasks and the job name are shared.
    TaskList(const TaskList& other);
#else
    TaskList(const TaskList&) = delete;
#endif
    TaskList& operator=(const TaskList&) = delete;

    // Appends task and adds size (the task's memory need) to the total.
    // An empty pointer throws Poco::Exception.
    void addTask(const std::shared_ptr<Task>& task, std::int64_t size);

    // Stores value under its name unless that name is already held: the
    // value first stored stays and nothing is raised. An empty pointer
    // throws Poco::Exception.
    void addGlobalValue(const std::shared_ptr<Value>& value);

    // The global value with that name, or an empty pointer.
    std::shared_ptr<Value> getGlobalValue(const std::string& name) const;

    // True when any of the six dimensions is 0.
    bool hasZeroDimension() const;

    std::int64_t getGroupId() const { return _groupId; }
    const std::string& getJobUuid() const { return _jobUuid; }
    const std::string& getJobName() const { return *_jobName; }
    // The name's storage, for others that keep the job's name.
    const std::shared_ptr<const std::string>& getSharedJobName() const { return _jobName; }
    int getType() const { return _type; }
    int getGridDimX() const { return _gridDimX; }
    int getGridDimY() const { return _gridDimY; }
    int getGridDimZ() const { return _gridDimZ; }
    int getBlockDimX() const { return _blockDimX; }
    int getBlockDimY() const { return _blockDimY; }
    int getBlockDimZ() const { return _blockDimZ; }
    int getSharedMemory() const { return _sharedMemory; }
    std::vector<std::shared_ptr<Task>>& getTaskList() { return _taskList; }
    const std::unordered_map<std::string, std::shared_ptr<Value>>& getGlobalValues() const { return _globalValues; }
    // The sum of the sizes passed to addTask.
    std::int64_t getGlobalMemorySize() const { return _globalMemorySize; }

    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads a whole task list or nothing. A global value type byte outside
    // the data types throws "Failed deserialize TaskList object. Incorrect
    // global value type"; a repeated global value name keeps the first value.
    // Tasks get new uuids and are added with size 0.
    static std::shared_ptr<TaskList> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::int64_t _groupId;
    const std::string _jobUuid;
    const std::shared_ptr<const std::string> _jobName;
    const int _type;
    const int _gridDimX;
    const int _gridDimY;
    const int _gridDimZ;
    const int _blockDimX;
    const int _blockDimY;
    const int _blockDimZ;
    const int _sharedMemory;
    std::vector<std::shared_ptr<Task>> _taskList;
    std::unordered_map<std::string, std::shared_ptr<Value>> _globalValues;
    std::int64_t _globalMemorySize;
};

}  // namespace VEXA_NS
