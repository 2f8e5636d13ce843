#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <Poco/Clock.h>
#include <Poco/Condition.h>
#include <Poco/Mutex.h>
#include <Poco/Timestamp.h>

#include "model/ReadBudget.h"

namespace vexa_server {

class Job;
class JobResult;
class JobStatus;
class Task;
class TaskList;

// Drives one job from acceptance to its end.
//
// The constructor reads the job settings and registers the job's empty
// JobResult and JobStatus (status 0) in the result store. On the job manager
// thread, process() checks the job's modules against the catalogue, measures
// each task's memory need, cuts the tasks into task lists by kind and queues
// each list as a task group with the dispatcher; checkStatus() then enforces
// the run-time limit and, once every group is finished, merges the groups'
// results into the job's status and result and ends the job as done (2) or
// failed (3). Every end after grouping has begun removes the job's groups
// from the dispatcher.
//
// The job holds the share of the bound on zero-filled buffers that its values
// take (LengthOnlyShare) from acceptance until its end is published; the part
// that stands for its results' values goes to its JobResult then.
//
// Task-list kinds: 1 for a type-4 module or the type-0 module named
// SORTNETWORK_LIBRARY_NAME; 2 for module types 1 and 2 when the job has
// concurrentRun; 0 for all others. A list takes at most task.per.device tasks
// (compared as unsigned sizes, so 0 gives one task per list and a negative
// value no count limit); a kind-2 list also closes when the next task's need
// plus its total would reach globalmemory.per.device.
//
// Thread safety: process, checkStatus, setError, getTaskGroup and run are for
// the job manager thread only. getStatus and getJobStatus may be called from
// any thread: they only read the JobStatus, which locks itself. waitForEnd and
// releaseWait may be called from any thread; they take the end mutex, a leaf
// lock under which only the JobStatus's own mutex is taken.
class JobManager {
public:
    // Reads task.per.device and globalmemory.per.device (required) and
    // max.job.run.time (default 600; a job's own maxRunTime above 0 replaces
    // it), takes the job's share of the bound on zero-filled buffers
    // (LengthOnlyShare::ofJob), then registers the job's result and status in
    // the store. A missing setting, or a share that does not fit, throws
    // before anything is registered. readCost: what reading the job charged
    // its read budget; reading each of its groups' results may build twice
    // that beyond "max.request.size", which covers a result and a status for
    // every task beside copies of its parameters.
    explicit JobManager(const std::shared_ptr<Job>& job, std::uint64_t readCost = 0);

    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Starts the job (status 1): module check, grouping, queueing. Failures
    // end the job through setError; nothing is thrown.
    void process();

    // Ends the job when its run-time limit has passed (failed) or when all
    // its groups are finished (done, or failed when some task failed).
    // Nothing is thrown.
    void checkStatus();

    // Ends the job as failed with "Failed run job id: <uuid> job name: <name>
    // error: <message>" in its result and status, both marked ready. Logs the
    // text on "JobManager"; never throws.
    void setError(const std::string& message);

    // The open task list of the task's kind that is to take it, opening a new
    // list (with the next group id) when none is open or the open one is
    // full; a full list is first queued with the dispatcher.
    std::shared_ptr<TaskList> getTaskGroup(const std::shared_ptr<Task>& task, std::int64_t need);

    // The job status's execution status (0 to 3).
    int getStatus() const;

    std::shared_ptr<JobStatus> getJobStatus() const { return _jobStatus; }

    // The run-time limit in seconds: the job's own when above 0, else
    // max.job.run.time.
    int getMaxRunTime() const { return _maxRunTime; }

    // Blocks until the job has ended (status 2 or 3), milliseconds have
    // passed or releaseWait() was called, whichever comes first; woken when
    // the job ends, not by polling. Returns whether the job has ended.
    bool waitForEnd(long milliseconds);

    // Ends every waitForEnd() of this job at once, now and later.
    void releaseWait();

    const std::shared_ptr<Job>& getJob() const { return _job; }

    // Drives the job to its end on the calling thread, without the job
    // manager thread.
    void run();

private:
    // Queues every non-empty open list with the dispatcher, in kind order,
    // and closes them all.
    void flushTaskLists();

    // Queues one list with the dispatcher inside a new task group.
    void queueTaskList(const std::shared_ptr<TaskList>& list);

    // The task-list kind of the task (see the class comment).
    int taskListType(Task& task) const;

    // The module check of process(): false when the job was ended.
    bool checkModules();

    // The grouping of process(): false when the job was ended.
    bool groupTasks();

    // Ends the job as failed and forgets its groups.
    void fail(const std::string& message);

    // Wakes the waiters of waitForEnd(); called once the job's status is final.
    void signalEnd();

    // Gives back what remains of the job's share, before its end is
    // published.
    void releaseShare();

    // Settings, read first by the constructor.
    const int _tasksPerDevice;
    const std::int64_t _globalMemoryPerDevice;
    const int _maxRunTime;

    const std::shared_ptr<Job> _job;
    const std::uint64_t _resultAllowance;
    // Taken before the result and status are registered; job manager thread only.
    ReadBudget::Hold _share;
    const std::shared_ptr<JobResult> _jobResult;
    const std::shared_ptr<JobStatus> _jobStatus;

    // Wall-clock times for the status texts; the run-time limit is measured
    // on the monotonic clock, which a clock step cannot move.
    Poco::Timestamp _startTime;
    Poco::Timestamp _endTime;
    Poco::Clock _startClock;

    // At most one list being filled per kind; ordered so lists are queued in
    // kind order.
    std::map<int, std::shared_ptr<TaskList>> _openTaskLists;

    // Guarded by _endMutex: whether waits were released. _ended is signalled
    // when the job ends or the waits are released.
    Poco::Mutex _endMutex;
    Poco::Condition _ended;
    bool _waitReleased = false;

    // Next group id of the process; every task list takes one.
    static std::atomic<std::int64_t> nextGroupId;
};

}  // namespace vexa_server
