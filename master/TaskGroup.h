#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "model/ReadBudget.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"

namespace vexa_server {

class MasterJobResultManager;

// Where a task group stands.
enum TaskGroupState {
    // Made, not yet on an engine.
    TASK_GROUP_WAITING = 1,
    // Uploaded to an engine; set by the engine record when the upload succeeds.
    TASK_GROUP_UPLOADED = 2,
    // The engine's result is attached, or the group failed.
    TASK_GROUP_FINISHED = 3
};

// The master-side record of one task list's dispatch: the list, its state and
// the result an engine sent back for it, with the share of the bound on
// zero-filled buffers that the result's values take (LengthOnlyShare). It
// lives in master/ because failing it writes into the job status and result
// store.
//
// No lock of its own: the task group manager and the job manager guard their
// groups with their own mutexes. setError takes the store's map mutexes and
// then a job status or result mutex, so callers may hold the task-group
// mutex but no status or result mutex.
class TaskGroup {
public:
    // State waiting, no result. taskList must not be empty. resultAllowance:
    // how much more than "max.request.size" reading the engine's result list
    // for the group may build.
    explicit TaskGroup(const std::shared_ptr<TaskList>& taskList, std::uint64_t resultAllowance = 0);

    // Copies state, task list and allowance; the result starts empty.
    TaskGroup(const TaskGroup& other);
    TaskGroup& operator=(const TaskGroup&) = delete;

    std::int64_t getGroupId() const { return _taskList->getGroupId(); }
    const std::string& getJobName() const { return _taskList->getJobName(); }
    const std::string& getJobUuid() const { return _taskList->getJobUuid(); }
    const std::shared_ptr<TaskList>& getTaskList() const { return _taskList; }

    std::uint64_t getResultAllowance() const { return _resultAllowance; }

    std::shared_ptr<TaskGroupResultList>& getResult() { return _result; }
    // Replaces the result, with the share its zero-filled buffers took and
    // the bytes of them that its job's own share covers.
    void setResult(const std::shared_ptr<TaskGroupResultList>& result, ReadBudget::Hold share = ReadBudget::Hold(),
                   std::uint64_t covered = 0);
    // Hands the result's share on; the group keeps none afterwards.
    ReadBudget::Hold takeResultShare() { return std::move(_resultShare); }
    std::uint64_t getCoveredBytes() const { return _covered; }

    int getState() const { return _state; }
    void setState(int state) { _state = state; }

    // Fails every task of the group in its job's status and result, as kept
    // by the master's store, and sets the state to finished. A status or
    // result the store no longer holds is skipped; the state is set anyway.
    void setError(const std::string& message, const std::string& error);

    // The same against the given store; a null store records nothing.
    void setError(const std::string& message, const std::string& error, MasterJobResultManager* store);

private:
    int _state;
    const std::shared_ptr<TaskList> _taskList;
    const std::uint64_t _resultAllowance;
    std::shared_ptr<TaskGroupResultList> _result;
    ReadBudget::Hold _resultShare;
    std::uint64_t _covered = 0;
};

}  // namespace vexa_server
