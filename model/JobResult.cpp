/*
 * Keeps the outcome of one job (a status, an error text and the task results in arrival order) and
 * moves it to and from the binary wire form. In the server build every method that touches mutable
 * state takes the object's recursive mutex through JOB_RESULT_GUARD, and it also carries the cache
 * expiry and a read-budget share. In the client build the guard expands to nothing, and a task
 * result can be looked up by name instead. deserializeBinary charges the read budget, reads the
 * fixed header through one parser, builds the object and then reads each task result from the same
 * stream.
 */
#include "model/JobResult.h"

#include <utility>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/ExecutionStatus.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/Settings.h"
#endif

// The client build has no mutex: there the guard is nothing.
#ifdef VEXA_SERVER_BUILD
#define JOB_RESULT_GUARD Poco::Mutex::ScopedLock guard_(_mutex)
#else
#define JOB_RESULT_GUARD (void)0
#endif

namespace VEXA_NS {

// Gives the name its own new shared storage, so nothing is shared with a job.
JobResult::JobResult(const std::string& jobName, const std::string& uuid)
    : JobResult(std::make_shared<const std::string>(jobName), uuid) {}

JobResult::JobResult(std::shared_ptr<const std::string> jobName, const std::string& uuid)
    : _jobName(std::move(jobName)),
      _uuid(uuid),
      _executionStatus(EXECUTION_IN_QUEUE)
#ifdef VEXA_SERVER_BUILD
      ,
      _expiry(Settings::jobResultCacheTime())
#endif
{
}

JobResult::~JobResult() = default;

int JobResult::getExecutionStatus() const {
    JOB_RESULT_GUARD;
    return _executionStatus;
}

std::string JobResult::getExecutionError() const {
    JOB_RESULT_GUARD;
    return _executionError;
}

void JobResult::setExecutionStatus(int executionStatus) {
    JOB_RESULT_GUARD;
    _executionStatus = executionStatus;
}

void JobResult::setExecutionError(const std::string& executionError) {
    JOB_RESULT_GUARD;
    _executionError = executionError;
}

void JobResult::addTaskResult(const std::shared_ptr<TaskResult>& taskResult) {
    // The null test needs no state, so it runs before the lock is taken.
    if (!taskResult) throw Poco::Exception("Failed add task result. Task result is empty");
    JOB_RESULT_GUARD;
    _taskResultList.push_back(taskResult);
}

void JobResult::addTaskResultList(const std::vector<std::shared_ptr<TaskResult>>& taskResultList) {
    // Every pointer is tested before any is inserted, so a null third entry leaves the list as it
    // was.
    for (const auto& taskResult : taskResultList) {
        if (!taskResult) throw Poco::Exception("Failed add task result. Task result is empty");
    }
    JOB_RESULT_GUARD;
    _taskResultList.insert(_taskResultList.end(), taskResultList.begin(), taskResultList.end());
}

#ifdef VEXA_SERVER_BUILD
std::shared_ptr<TaskResultList> JobResult::getTaskResultList() const {
    JOB_RESULT_GUARD;
    // The vector is copied under the lock; the caller then walks the copy without it while new
    // results may still be appended here.
    return std::make_shared<TaskResultList>(_taskResultList);
}

bool JobResult::hasFailed() const {
    JOB_RESULT_GUARD;
    if (_executionStatus == EXECUTION_FAILED) return true;
    for (const auto& taskResult : _taskResultList) {
        if (taskResult->getExecutionStatus() == EXECUTION_FAILED) return true;
    }
    return false;
}

void JobResult::setReady() {
    JOB_RESULT_GUARD;
    _expiry.setReady();
}

bool JobResult::isReady() const {
    JOB_RESULT_GUARD;
    return _expiry.isReady();
}

Poco::Clock JobResult::getReadyTime() const {
    JOB_RESULT_GUARD;
    return _expiry.getReadyTime();
}

// A default Poco::Clock holds the current moment.
bool JobResult::isExpired() const { return isExpired(Poco::Clock()); }

bool JobResult::isExpired(const Poco::Clock& now) const {
    JOB_RESULT_GUARD;
    return _expiry.isExpired(now);
}

void JobResult::keepShare(ReadBudget::Hold share) {
    JOB_RESULT_GUARD;
    _share.join(std::move(share));
}

void JobResult::releaseShare() {
    JOB_RESULT_GUARD;
    _share.reset();
}
#else
// There is no lock in the client build; when two results share a task name, the earlier one is
// returned.
std::shared_ptr<TaskResult> JobResult::getTaskResult(const std::string& taskName) const {
    for (const auto& taskResult : _taskResultList) {
        if (taskResult->getTaskName() == taskName) return taskResult;
    }
    throw Poco::Exception("Failed to find task result by name");
}
#endif

void JobResult::serializeBinary(std::ostream& out, bool networkByteOrder) {
    JOB_RESULT_GUARD;
    {
        // The parser lives in its own block, so it is gone before each task result writes to the
        // same stream.
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(*_jobName);
        parser.serialize(_uuid);
        // The status travels as one byte and is read back as signed, so only values in -128..127
        // return unchanged; 200 comes back as -56.
        parser.serialize(static_cast<char>(_executionStatus));
        parser.serialize(_executionError);
        parser.serialize(static_cast<int>(_taskResultList.size()));
    }
    for (const auto& taskResult : _taskResultList) taskResult->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<JobResult> JobResult::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // With the shared storage of its job name.
    ReadBudget::owe(ReadBudget::sharedObject<JobResult>() + ReadBudget::sharedObject<std::string>());
    std::string jobName;
    std::string uuid;
    char executionStatus = 0;
    std::string executionError;
    int count = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(jobName);
        parser.deserialize(uuid);
        parser.deserialize(executionStatus);
        parser.deserialize(executionError);
        parser.deserialize(count);
    }
    // The copying constructor is used, which makes the separate name storage that the budget above
    // pays for; on the server it also reads the cache time.
    auto result = std::make_shared<JobResult>(jobName, uuid);
    result->setExecutionStatus(static_cast<signed char>(executionStatus));
    result->setExecutionError(executionError);
    // The list grows as results actually arrive; the count sizes nothing.
    for (int i = 0; i < count; ++i) {
        // Each entry is charged before its task result is read; a failing read throws, and the
        // partly filled result is dropped with the exception.
        ReadBudget::owe(ReadBudget::kListEntry);
        result->addTaskResult(TaskResult::deserializeBinary(in, networkByteOrder));
    }
    return result;
}

}  // namespace VEXA_NS
