#pragma once

#include <memory>
#include <vector>

#include "model/Entity.h"
#include "model/Namespace.h"
#include "model/TaskStatus.h"

namespace VEXA_NS {

// An in-memory list of task statuses; never goes on the wire (it keeps
// Entity's empty binary form). No lock: filled by one thread, then read.
class TaskStatusList : public Entity {
public:
    TaskStatusList();
    explicit TaskStatusList(const std::vector<std::shared_ptr<TaskStatus>>& taskStatusList);
    ~TaskStatusList() override;

    // Appends; an empty pointer is refused with a Poco::Exception.
    void addTaskStatus(const std::shared_ptr<TaskStatus>& taskStatus);

    const std::vector<std::shared_ptr<TaskStatus>>& getTaskStatusList() const { return _taskStatusList; }

private:
    std::vector<std::shared_ptr<TaskStatus>> _taskStatusList;
};

}  // namespace VEXA_NS
