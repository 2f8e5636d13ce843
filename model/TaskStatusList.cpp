/*
 * Builds a list of task statuses by appending one at a time; the vector constructor goes through
 * addTaskStatus, so an empty pointer anywhere aborts construction with a Poco::Exception.
 */
#include "model/TaskStatusList.h"

#include <Poco/Exception.h>

namespace VEXA_NS {

TaskStatusList::TaskStatusList() = default;

TaskStatusList::TaskStatusList(const std::vector<std::shared_ptr<TaskStatus>>& taskStatusList) {
    for (const auto& taskStatus : taskStatusList) addTaskStatus(taskStatus);
}

TaskStatusList::~TaskStatusList() = default;

void TaskStatusList::addTaskStatus(const std::shared_ptr<TaskStatus>& taskStatus) {
    if (!taskStatus) throw Poco::Exception("Failed add task status. Task status is empty");
    _taskStatusList.push_back(taskStatus);
}

}  // namespace VEXA_NS
