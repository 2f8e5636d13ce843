#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/Namespace.h"  // decides VEXA_SERVER_BUILD

#ifdef VEXA_SERVER_BUILD
#include <Poco/Clock.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include "model/CacheExpiry.h"
#endif

#include "model/Entity.h"
#include "model/TaskStatus.h"
#ifdef VEXA_SERVER_BUILD
#include "model/TaskStatusList.h"
#endif

namespace VEXA_NS {

// The state of one job: its execution status and error, start and end
// timestamps, run time in seconds and one TaskStatus per task.
//
// Thread safety (server): the job driver, the dispatcher, the result store's
// sweep and HTTP threads share one object. jobName and uuid never change and
// are read without a lock; every other operation takes the object's own
// recursive mutex for its whole run (so the JSON writer may call the locked
// getters again while it holds it), and getters return copies taken under it.
// The mutex is a leaf of the master's lock order: nothing here calls out while
// holding it.
class JobStatus : public Entity {
public:
    // Status 0, execution 0, texts empty, not ready. On the server the cache
    // time comes from "max.jobstatus.cashe.time" (default 3600 seconds); a
    // value that is not an integer throws the configuration's exception.
    JobStatus(const std::string& jobName, const std::string& uuid);
    // The same holding jobName's storage, such as its job's, instead of a
    // copy; jobName must not be null.
    JobStatus(std::shared_ptr<const std::string> jobName, const std::string& uuid);
    ~JobStatus() override;

    JobStatus(const JobStatus&) = delete;
    JobStatus& operator=(const JobStatus&) = delete;

    const std::string& getJobName() const { return *_jobName; }
    const std::string& getUuid() const { return _uuid; }

    int getExecutionStatus() const;
    std::string getExecutionError() const;
    std::string getStartTimestamp() const;
    std::string getEndTimestamp() const;
    double getExecution() const;

    void setExecutionStatus(int executionStatus);
    void setExecutionError(const std::string& executionError);
    void setStartTimestamp(const std::string& startTimestamp);
    void setEndTimestamp(const std::string& endTimestamp);
    void setExecution(double execution);

    // Appends; an empty pointer is refused with a Poco::Exception.
    void addTaskStatus(const std::shared_ptr<TaskStatus>& taskStatus);
    // Appends all, in order; refused whole if any is empty.
    void addTaskStatusList(const std::vector<std::shared_ptr<TaskStatus>>& taskStatusList);

    // True when the status is neither 0 nor 1.
    bool isJobFinished() const;

#ifdef VEXA_SERVER_BUILD
    // The moments as UTC timestamp texts.
    void setStartTimestamp(const Poco::Timestamp& start);
    void setEndTimestamp(const Poco::Timestamp& end);
    // The seconds from start to end.
    void setExecution(const Poco::Timestamp& start, const Poco::Timestamp& end);

    // Marks the job ended: the cache period starts now; a second call starts
    // it again.
    void setReady();
    bool isReady() const;
    // When setReady last ran (monotonic clock).
    Poco::Clock getReadyTime() const;
    int getMaxCacheTime() const { return _expiry.getCacheTime(); }

    // True once ready and more whole seconds than the cache time have passed
    // since setReady (measured on the monotonic clock, so a step of the wall
    // clock neither drops nor keeps a status). The second form takes "now".
    bool isExpired() const;
    bool isExpired(const Poco::Clock& now) const;

    // True when the status is 3 or any task status is 3.
    bool hasFailed() const;

    // A new list holding the same TaskStatus objects.
    std::shared_ptr<TaskStatusList> getTaskStatusList() const;

    // Every field as it stood at one moment, read under one hold of the
    // mutex, so a form built from it never mixes two states of a job that is
    // moving on. The task statuses are the same objects, which are not
    // changed once appended.
    struct Snapshot {
        std::string jobName;
        std::string uuid;
        int executionStatus;
        std::string executionError;
        std::string startTimestamp;
        std::string endTimestamp;
        double execution;
        std::vector<std::shared_ptr<TaskStatus>> taskStatusList;
    };
    Snapshot getSnapshot() const;
    // getSnapshot without the task statuses (taskStatusList stays empty), for
    // forms that show only the job. Takes the mutex.
    Snapshot getSummarySnapshot() const;

    // A new, not ready status with the same texts, numbers and copies of the
    // task statuses; its cache time is read again.
    std::shared_ptr<JobStatus> getCopy() const;

    // The JSON forms, each built from one snapshot; no lock is held once the
    // snapshot is taken.
    std::string toJSON() override;
    std::string toListJSON() const;
#endif

    // jobName, uuid, executionStatus (char), executionError, startTimestamp,
    // endTimestamp, execution (double), the number of task statuses (int32),
    // then each task status. Holds the mutex while it writes.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the items above; codec failures propagate and nothing is returned.
    static std::shared_ptr<JobStatus> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::shared_ptr<const std::string> _jobName;
    const std::string _uuid;

#ifdef VEXA_SERVER_BUILD
    mutable Poco::Mutex _mutex;  // recursive; guards everything below
#endif
    std::string _startTimestamp;
    std::string _endTimestamp;
    int _executionStatus;
    std::string _executionError;
    double _execution;
    std::vector<std::shared_ptr<TaskStatus>> _taskStatusList;
#ifdef VEXA_SERVER_BUILD
    CacheExpiry _expiry;
#endif
};

}  // namespace VEXA_NS
