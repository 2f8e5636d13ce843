/*
 * Keeps the live state of one job (a status, an error, start and end texts, a run time and the
 * task statuses) and writes it in binary and, on the server, as JSON. In server builds each method
 * takes the recursive mutex through JOB_STATUS_GUARD, so a status shared by several threads
 * changes field by field under one lock; the client build has no lock. JSON forms come from a
 * Snapshot read under a single hold, and getCopy gives an independent status with copied task
 * statuses. The binary writer and reader walk the same field order, so changing one needs the
 * other.
 */
#include "model/JobStatus.h"

#include <utility>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/ExecutionStatus.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/Settings.h"
#include "model/JsonSerializer.h"
#endif

// The client build has no mutex: there the guard is nothing.
#ifdef VEXA_SERVER_BUILD
#define JOB_STATUS_GUARD Poco::Mutex::ScopedLock guard_(_mutex)
#else
#define JOB_STATUS_GUARD (void)0
#endif

namespace VEXA_NS {

// Gives the name its own new storage.
JobStatus::JobStatus(const std::string& jobName, const std::string& uuid)
    : JobStatus(std::make_shared<const std::string>(jobName), uuid) {}

// On the server the expiry takes its cache time here, once per object.
JobStatus::JobStatus(std::shared_ptr<const std::string> jobName, const std::string& uuid)
    : _jobName(std::move(jobName)),
      _uuid(uuid),
      _executionStatus(EXECUTION_IN_QUEUE),
      _execution(0.0)
#ifdef VEXA_SERVER_BUILD
      ,
      _expiry(Settings::jobStatusCacheTime())
#endif
{
}

JobStatus::~JobStatus() = default;

int JobStatus::getExecutionStatus() const {
    JOB_STATUS_GUARD;
    return _executionStatus;
}

std::string JobStatus::getExecutionError() const {
    JOB_STATUS_GUARD;
    return _executionError;
}

std::string JobStatus::getStartTimestamp() const {
    JOB_STATUS_GUARD;
    return _startTimestamp;
}

std::string JobStatus::getEndTimestamp() const {
    JOB_STATUS_GUARD;
    return _endTimestamp;
}

double JobStatus::getExecution() const {
    JOB_STATUS_GUARD;
    return _execution;
}

void JobStatus::setExecutionStatus(int executionStatus) {
    JOB_STATUS_GUARD;
    _executionStatus = executionStatus;
}

void JobStatus::setExecutionError(const std::string& executionError) {
    JOB_STATUS_GUARD;
    _executionError = executionError;
}

void JobStatus::setStartTimestamp(const std::string& startTimestamp) {
    JOB_STATUS_GUARD;
    _startTimestamp = startTimestamp;
}

void JobStatus::setEndTimestamp(const std::string& endTimestamp) {
    JOB_STATUS_GUARD;
    _endTimestamp = endTimestamp;
}

void JobStatus::setExecution(double execution) {
    JOB_STATUS_GUARD;
    _execution = execution;
}

void JobStatus::addTaskStatus(const std::shared_ptr<TaskStatus>& taskStatus) {
    // Tested before the lock; a refused pointer leaves the list unchanged.
    if (!taskStatus) throw Poco::Exception("Failed add task status. Task status is empty");
    JOB_STATUS_GUARD;
    _taskStatusList.push_back(taskStatus);
}

void JobStatus::addTaskStatusList(const std::vector<std::shared_ptr<TaskStatus>>& taskStatusList) {
    // The whole list is tested before anything is inserted, so one null entry means none are
    // appended.
    for (const auto& taskStatus : taskStatusList) {
        if (!taskStatus) throw Poco::Exception("Failed add task status. Task status is empty");
    }
    JOB_STATUS_GUARD;
    _taskStatusList.insert(_taskStatusList.end(), taskStatusList.begin(), taskStatusList.end());
}

bool JobStatus::isJobFinished() const {
    JOB_STATUS_GUARD;
    // Any other value counts as finished, including values with no named status: 2, 3 and 7 all
    // give true.
    return _executionStatus != EXECUTION_IN_QUEUE && _executionStatus != EXECUTION_IN_PROGRESS;
}

#ifdef VEXA_SERVER_BUILD
// Only formats the moment and hands it to the locked text setter.
void JobStatus::setStartTimestamp(const Poco::Timestamp& start) { setStartTimestamp(formatExecutionTimestamp(start)); }

void JobStatus::setEndTimestamp(const Poco::Timestamp& end) { setEndTimestamp(formatExecutionTimestamp(end)); }

void JobStatus::setExecution(const Poco::Timestamp& start, const Poco::Timestamp& end) {
    setExecution(executionSeconds(start, end));
}

void JobStatus::setReady() {
    JOB_STATUS_GUARD;
    _expiry.setReady();
}

bool JobStatus::isReady() const {
    JOB_STATUS_GUARD;
    return _expiry.isReady();
}

Poco::Clock JobStatus::getReadyTime() const {
    JOB_STATUS_GUARD;
    return _expiry.getReadyTime();
}

bool JobStatus::isExpired() const { return isExpired(Poco::Clock()); }

bool JobStatus::isExpired(const Poco::Clock& now) const {
    JOB_STATUS_GUARD;
    return _expiry.isExpired(now);
}

bool JobStatus::hasFailed() const {
    JOB_STATUS_GUARD;
    // The job's own status is tested first; after that, the first failed task status ends the
    // scan.
    if (_executionStatus == EXECUTION_FAILED) return true;
    for (const auto& taskStatus : _taskStatusList) {
        if (taskStatus->getExecutionStatus() == EXECUTION_FAILED) return true;
    }
    return false;
}

std::shared_ptr<TaskStatusList> JobStatus::getTaskStatusList() const {
    JOB_STATUS_GUARD;
    // Copies the pointers under the lock; the TaskStatus objects themselves are shared.
    return std::make_shared<TaskStatusList>(_taskStatusList);
}

JobStatus::Snapshot JobStatus::getSnapshot() const {
    JOB_STATUS_GUARD;
    // The mutex is recursive, so calling getSummarySnapshot while it is held takes it again
    // instead of deadlocking, and both halves come from one moment.
    Snapshot snapshot = getSummarySnapshot();
    snapshot.taskStatusList = _taskStatusList;
    return snapshot;
}

JobStatus::Snapshot JobStatus::getSummarySnapshot() const {
    JOB_STATUS_GUARD;
    return Snapshot{*_jobName, _uuid, _executionStatus, _executionError, _startTimestamp, _endTimestamp, _execution, {}};
}

std::string JobStatus::toJSON() { return JsonSerializer::text(*this); }

std::string JobStatus::toListJSON() const {
    return JsonSerializer::text(*this, &JsonSerializer::serializeJobStatusAsList);
}

std::shared_ptr<JobStatus> JobStatus::getCopy() const {
    JOB_STATUS_GUARD;
    // The copy shares the name storage but gets its own uuid string, its own mutex and a fresh
    // expiry; its fields are set directly, bypassing its setters, since no other thread can see it
    // yet.
    auto copy = std::make_shared<JobStatus>(_jobName, _uuid);
    copy->_startTimestamp = _startTimestamp;
    copy->_endTimestamp = _endTimestamp;
    copy->_execution = _execution;
    copy->_executionStatus = _executionStatus;
    copy->_executionError = _executionError;
    // Each task status is replaced by its own getCopy result, so the two lists hold different
    // objects.
    for (const auto& taskStatus : _taskStatusList) copy->_taskStatusList.push_back(taskStatus->getCopy());
    return copy;
}
#endif

void JobStatus::serializeBinary(std::ostream& out, bool networkByteOrder) {
    JOB_STATUS_GUARD;
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(*_jobName);
        parser.serialize(_uuid);
        // One byte only: a status outside -128..127 comes back altered, since the reader takes the
        // byte as signed.
        parser.serialize(static_cast<char>(_executionStatus));
        parser.serialize(_executionError);
        parser.serialize(_startTimestamp);
        parser.serialize(_endTimestamp);
        parser.serialize(_execution);
        parser.serialize(static_cast<int>(_taskStatusList.size()));
    }
    for (const auto& taskStatus : _taskStatusList) taskStatus->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<JobStatus> JobStatus::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // With the shared storage of its job name.
    ReadBudget::owe(ReadBudget::sharedObject<JobStatus>() + ReadBudget::sharedObject<std::string>());
    std::string jobName;
    std::string uuid;
    char executionStatus = 0;
    std::string executionError;
    std::string startTimestamp;
    std::string endTimestamp;
    double execution = 0.0;
    int count = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(jobName);
        parser.deserialize(uuid);
        parser.deserialize(executionStatus);
        parser.deserialize(executionError);
        parser.deserialize(startTimestamp);
        parser.deserialize(endTimestamp);
        parser.deserialize(execution);
        parser.deserialize(count);
    }
    // The name is copied into fresh storage here, which the second budget term above pays for.
    auto status = std::make_shared<JobStatus>(jobName, uuid);
    status->setExecutionStatus(static_cast<signed char>(executionStatus));
    status->setExecutionError(executionError);
    status->setStartTimestamp(startTimestamp);
    status->setEndTimestamp(endTimestamp);
    // Set through the setters one by one; the object is still private to this thread, so no reader
    // sees it half filled.
    status->setExecution(execution);
    // The list grows as statuses actually arrive; the count sizes nothing.
    for (int i = 0; i < count; ++i) {
        // Charged before each task status is read; a failure there throws and drops the whole
        // status.
        ReadBudget::owe(ReadBudget::kListEntry);
        status->addTaskStatus(TaskStatus::deserializeBinary(in, networkByteOrder));
    }
    return status;
}

}  // namespace VEXA_NS
