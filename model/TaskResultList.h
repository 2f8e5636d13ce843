#pragma once

#include <memory>
#include <vector>

#include "model/Entity.h"
#include "model/Namespace.h"
#include "model/TaskResult.h"

namespace VEXA_NS {

// An in-memory list of task results; never goes on the wire (it keeps
// Entity's empty binary form). No lock: filled by one thread, then read.
class TaskResultList : public Entity {
public:
    TaskResultList();
    explicit TaskResultList(const std::vector<std::shared_ptr<TaskResult>>& taskResultList);
    ~TaskResultList() override;

    // Appends; an empty pointer is refused with a Poco::Exception.
    void addTaskResult(const std::shared_ptr<TaskResult>& taskResult);

    const std::vector<std::shared_ptr<TaskResult>>& getTaskResultList() const { return _taskResultList; }

private:
    std::vector<std::shared_ptr<TaskResult>> _taskResultList;
};

}  // namespace VEXA_NS
