#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/Entity.h"
#include "model/Namespace.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"

namespace VEXA_NS {

// What an engine returns for one task group: the group's id, its job's name
// and UUID, and a task result and a task status per task.
//
// No lock: filled by one thread before it is handed on.
class TaskGroupResultList : public Entity {
public:
    TaskGroupResultList(std::int64_t groupId, std::string jobName, const std::string& jobUuid);
    // Copies every field; the lists as pointers.
    TaskGroupResultList(const TaskGroupResultList& other);
    ~TaskGroupResultList() override;

    TaskGroupResultList& operator=(const TaskGroupResultList&) = delete;

    std::int64_t getGroupId() const { return _groupId; }
    const std::string& getJobName() const { return *_jobName; }
    const std::string& getJobUuid() const { return _jobUuid; }
    const std::vector<std::shared_ptr<TaskResult>>& getTaskResultList() const { return _taskResultList; }
    const std::vector<std::shared_ptr<TaskStatus>>& getTaskStatusList() const { return _taskStatusList; }

    // Append; an empty pointer is refused with a Poco::Exception.
    void addTaskResult(const std::shared_ptr<TaskResult>& taskResult);
    void addTaskStatus(const std::shared_ptr<TaskStatus>& taskStatus);

    // Puts an entry in place of the one at index; an index beyond the list
    // or an empty pointer is refused with a Poco::Exception.
    void setTaskResult(std::size_t index, const std::shared_ptr<TaskResult>& taskResult);
    void setTaskStatus(std::size_t index, const std::shared_ptr<TaskStatus>& taskStatus);

    // Empties both lists.
    void clear();

    // Holds name as the job name from now on, in place of the one it was
    // made or read with: a result list the master keeps shares its job's
    // name instead of the copy the engine echoed. name must not be null.
    void shareJobName(std::shared_ptr<const std::string> name);

    // groupId (int64), jobName, jobUuid (jobName comes first on the wire),
    // the number of task results (int32) and each, the number of task
    // statuses (int32) and each.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the items in the order they are written; codec failures propagate
    // and nothing is returned.
    static std::shared_ptr<TaskGroupResultList> deserializeBinary(std::istream& in, bool networkByteOrder);

    // The same, calling headRead with the group id and the job UUID as soon
    // as they are read, before any task result: the caller learns which group
    // the list is for even when a later item fails. What headRead throws
    // ends the read.
    using HeadRead = std::function<void(std::int64_t groupId, const std::string& jobUuid)>;
    static std::shared_ptr<TaskGroupResultList> deserializeBinary(std::istream& in, bool networkByteOrder,
                                                                  const HeadRead& headRead);

private:
    const std::int64_t _groupId;
    const std::string _jobUuid;
    std::shared_ptr<const std::string> _jobName;
    std::vector<std::shared_ptr<TaskResult>> _taskResultList;
    std::vector<std::shared_ptr<TaskStatus>> _taskStatusList;
};

}  // namespace VEXA_NS
