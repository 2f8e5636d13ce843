/*
 * Holds one engine's task results and statuses for a group behind shared pointers, with the job
 * name held in shared_ptr storage that the list may take over from its job. The copy constructor
 * copies the pointer vectors and the name pointer, so a copy shares every TaskResult, TaskStatus
 * and the name with its source; assignment is unavailable because the id and uuid are const. The
 * add and set methods refuse empty pointers, so serializeBinary can dereference every entry. The
 * wire form is a header, the task results behind their count, then the task statuses behind
 * theirs. deserializeBinary reads it back the same way and can report the header through a
 * callback before reading any entry.
 */
#include "model/TaskGroupResultList.h"

#include <utility>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

// The name is moved into fresh shared storage, which shareJobName may later replace.
TaskGroupResultList::TaskGroupResultList(std::int64_t groupId, std::string jobName, const std::string& jobUuid)
    : _groupId(groupId), _jobUuid(jobUuid), _jobName(std::make_shared<const std::string>(std::move(jobName))) {}

// Copies the base Entity as well; the vectors copy only pointers, so both lists refer to the same
// entries.
TaskGroupResultList::TaskGroupResultList(const TaskGroupResultList& other)
    : Entity(other),
      _groupId(other._groupId),
      _jobUuid(other._jobUuid),
      _jobName(other._jobName),
      _taskResultList(other._taskResultList),
      _taskStatusList(other._taskStatusList) {}

TaskGroupResultList::~TaskGroupResultList() = default;

void TaskGroupResultList::addTaskResult(const std::shared_ptr<TaskResult>& taskResult) {
    // Refusing empty pointers here keeps every entry non-null for serializeBinary.
    if (!taskResult) throw Poco::Exception("Failed add task result. Task result is empty");
    _taskResultList.push_back(taskResult);
}

void TaskGroupResultList::addTaskStatus(const std::shared_ptr<TaskStatus>& taskStatus) {
    if (!taskStatus) throw Poco::Exception("Failed add task status. Task status is empty");
    _taskStatusList.push_back(taskStatus);
}

void TaskGroupResultList::setTaskResult(std::size_t index, const std::shared_ptr<TaskResult>& taskResult) {
    // The index must name an existing entry; set never appends. Example: with 3 results, index 3
    // throws.
    if (!taskResult || index >= _taskResultList.size()) {
        throw Poco::Exception("Failed set task result. No task result to replace");
    }
    _taskResultList[index] = taskResult;
}

void TaskGroupResultList::setTaskStatus(std::size_t index, const std::shared_ptr<TaskStatus>& taskStatus) {
    if (!taskStatus || index >= _taskStatusList.size()) {
        throw Poco::Exception("Failed set task status. No task status to replace");
    }
    _taskStatusList[index] = taskStatus;
}

// The group id, job name and uuid stay.
void TaskGroupResultList::clear() {
    _taskResultList.clear();
    _taskStatusList.clear();
}

// Not checked for null, although getJobName and serializeBinary dereference the name.
void TaskGroupResultList::shareJobName(std::shared_ptr<const std::string> name) { _jobName = std::move(name); }

void TaskGroupResultList::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(_groupId);
        parser.serialize(*_jobName);
        parser.serialize(_jobUuid);
        // The result count is written as an int32.
        parser.serialize(static_cast<int>(_taskResultList.size()));
    }
    for (const auto& taskResult : _taskResultList) taskResult->serializeBinary(out, networkByteOrder);
    // The status count comes only after every task result, so a reader knows it only once all
    // results are read.
    BinaryParser(out, networkByteOrder).serialize(static_cast<int>(_taskStatusList.size()));
    for (const auto& taskStatus : _taskStatusList) taskStatus->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<TaskGroupResultList> TaskGroupResultList::deserializeBinary(std::istream& in,
                                                                            bool networkByteOrder) {
    // An empty HeadRead, which the read below tests before calling it.
    return deserializeBinary(in, networkByteOrder, HeadRead());
}

std::shared_ptr<TaskGroupResultList> TaskGroupResultList::deserializeBinary(std::istream& in, bool networkByteOrder,
                                                                            const HeadRead& headRead) {
    // With the shared storage of its job name.
    ReadBudget::owe(ReadBudget::sharedObject<TaskGroupResultList>() + ReadBudget::sharedObject<std::string>());
    // Locals are zero or empty until parsed, and the list is built only once the head is complete.
    std::int64_t groupId = 0;
    std::string jobName;
    std::string jobUuid;
    int resultCount = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(groupId);
        parser.deserialize(jobName);
        parser.deserialize(jobUuid);
        // Called after the uuid is parsed and before the result count, so it runs even when a
        // later item fails.
        if (headRead) headRead(groupId, jobUuid);
        parser.deserialize(resultCount);
    }
    auto list = std::make_shared<TaskGroupResultList>(groupId, std::move(jobName), jobUuid);
    // The lists grow as items actually arrive; the counts size nothing.
    for (int i = 0; i < resultCount; ++i) {
        // Each entry is charged before it is read; a negative count runs no iterations.
        ReadBudget::owe(ReadBudget::kListEntry);
        list->addTaskResult(TaskResult::deserializeBinary(in, networkByteOrder));
    }
    int statusCount = 0;
    // The status count follows the last task result.
    BinaryParser(in, networkByteOrder).deserialize(statusCount);
    for (int i = 0; i < statusCount; ++i) {
        ReadBudget::owe(ReadBudget::kListEntry);
        list->addTaskStatus(TaskStatus::deserializeBinary(in, networkByteOrder));
    }
    return list;
}

}  // namespace VEXA_NS
