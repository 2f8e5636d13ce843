#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/Namespace.h"  // decides VEXA_SERVER_BUILD

#ifdef VEXA_SERVER_BUILD
#include <Poco/Clock.h>
#include <Poco/Mutex.h>

#include "model/CacheExpiry.h"
#include "model/ReadBudget.h"
#endif

#include "model/Entity.h"
#include "model/TaskResult.h"
#ifdef VEXA_SERVER_BUILD
#include "model/TaskResultList.h"
#endif

namespace VEXA_NS {

// The outcome of one job: its execution status and error and one TaskResult
// per task.
//
// Thread safety (server): shared like JobStatus. jobName and uuid never change
// and are read without a lock; every other operation takes the object's own
// recursive mutex for its whole run, and getters return copies taken under
// it. The mutex is a leaf of the master's lock order.
class JobResult : public Entity {
public:
    // Status 0, error empty, not ready. On the server the cache time comes
    // from "max.jobresult.cashe.time" (default 5 seconds); a value that is not
    // an integer throws the configuration's exception.
    JobResult(const std::string& jobName, const std::string& uuid);
    // The same holding jobName's storage, such as its job's, instead of a
    // copy; jobName must not be null.
    JobResult(std::shared_ptr<const std::string> jobName, const std::string& uuid);
    ~JobResult() override;

    JobResult(const JobResult&) = delete;
    JobResult& operator=(const JobResult&) = delete;

    const std::string& getJobName() const { return *_jobName; }
    const std::string& getUuid() const { return _uuid; }

    int getExecutionStatus() const;
    std::string getExecutionError() const;
    void setExecutionStatus(int executionStatus);
    void setExecutionError(const std::string& executionError);

    // Appends; an empty pointer is refused with a Poco::Exception.
    void addTaskResult(const std::shared_ptr<TaskResult>& taskResult);
    // Appends all, in order; refused whole if any is empty.
    void addTaskResultList(const std::vector<std::shared_ptr<TaskResult>>& taskResultList);

#ifdef VEXA_SERVER_BUILD
    // A new list holding the same TaskResult objects.
    std::shared_ptr<TaskResultList> getTaskResultList() const;

    // True when the status is 3 or any task result's status is 3.
    bool hasFailed() const;

    // Marks the job ended: the cache period starts now; a second call starts
    // it again.
    void setReady();
    bool isReady() const;
    // When setReady last ran (monotonic clock).
    Poco::Clock getReadyTime() const;
    int getCacheTime() const { return _expiry.getCacheTime(); }

    // True once ready and more whole seconds than the cache time have passed
    // since setReady, on the monotonic clock. The second form takes "now".
    bool isExpired() const;
    bool isExpired(const Poco::Clock& now) const;

    // Adds share to the share of the bound on zero-filled buffers that the
    // task results' values take, which the result keeps until it is handed
    // out or dropped (releaseShare) or destroyed.
    void keepShare(ReadBudget::Hold share);
    void releaseShare();
#else
    // The first task result, in list order, whose task name equals taskName
    // byte for byte; Poco::Exception "Failed to find task result by name"
    // when none does.
    std::shared_ptr<TaskResult> getTaskResult(const std::string& taskName) const;
#endif

    // jobName, uuid, executionStatus (char), executionError, the number of
    // task results (int32), then each task result. Holds the mutex while it
    // writes.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the items above; codec failures propagate and nothing is returned.
    static std::shared_ptr<JobResult> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::shared_ptr<const std::string> _jobName;
    const std::string _uuid;

#ifdef VEXA_SERVER_BUILD
    mutable Poco::Mutex _mutex;  // recursive; guards everything below
#endif
    int _executionStatus;
    std::string _executionError;
    std::vector<std::shared_ptr<TaskResult>> _taskResultList;
#ifdef VEXA_SERVER_BUILD
    CacheExpiry _expiry;
    ReadBudget::Hold _share;
#endif
};

}  // namespace VEXA_NS
