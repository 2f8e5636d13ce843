#include "master/TaskGroup.h"

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"

namespace vexa_server {

TaskGroup::TaskGroup(const std::shared_ptr<TaskList>& taskList, std::uint64_t resultAllowance)
    : _state(TASK_GROUP_WAITING), _taskList(taskList), _resultAllowance(resultAllowance) {
    // Every getter reads through the list; a group without one is a bug.
    if (!_taskList) throw Poco::Exception("Failed create task group object. Task list is empty");
}

TaskGroup::TaskGroup(const TaskGroup& other)
    : _state(other._state), _taskList(other._taskList), _resultAllowance(other._resultAllowance) {}

void TaskGroup::setResult(const std::shared_ptr<TaskGroupResultList>& result, ReadBudget::Hold share,
                          std::uint64_t covered) {
    _result = result;
    _resultShare = std::move(share);
    _covered = covered;
}

void TaskGroup::setError(const std::string& message, const std::string& error) {
    setError(message, error, MasterManager::getInstance()->getJobResultManager());
}

void TaskGroup::setError(const std::string& message, const std::string& error, MasterJobResultManager* store) {
    // Set first: a failure while recording must not leave the group looking
    // alive. Nobody sees the order, as callers hold the task-group mutex.
    _state = TASK_GROUP_FINISHED;
    if (store) {
        const auto& tasks = _taskList->getTaskList();
        if (std::shared_ptr<JobStatus> status = store->getJobStatus(getJobUuid())) {
            // One moment for the whole group: the tasks failed together.
            const Poco::Timestamp now;
            for (const auto& task : tasks) {
                auto taskStatus = std::make_shared<TaskStatus>(task->getName(), task->getUuid());
                taskStatus->setStartTimestamp(now);
                taskStatus->setExecution(0.0);
                taskStatus->setFailed(message, error);
                status->addTaskStatus(taskStatus);
            }
        }
        if (std::shared_ptr<JobResult> result = store->getJobResult(getJobUuid())) {
            for (const auto& task : tasks) {
                auto taskResult = std::make_shared<TaskResult>(task->getName(), task->getUuid());
                taskResult->setFailed(message, error);
                result->addTaskResult(taskResult);
            }
        }
    }
}

}  // namespace vexa_server
