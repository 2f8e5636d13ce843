/*
 * Builds a list of task results by appending one at a time; the vector constructor goes through
 * addTaskResult, so an empty pointer anywhere aborts construction with a Poco::Exception.
 */
#include "model/TaskResultList.h"

#include <Poco/Exception.h>

namespace VEXA_NS {

TaskResultList::TaskResultList() = default;

TaskResultList::TaskResultList(const std::vector<std::shared_ptr<TaskResult>>& taskResultList) {
    for (const auto& taskResult : taskResultList) addTaskResult(taskResult);
}

TaskResultList::~TaskResultList() = default;

void TaskResultList::addTaskResult(const std::shared_ptr<TaskResult>& taskResult) {
    if (!taskResult) throw Poco::Exception("Failed add task result. Task result is empty");
    _taskResultList.push_back(taskResult);
}

}  // namespace VEXA_NS
