#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <Poco/Condition.h>
#include <Poco/Mutex.h>

#include "master/MasterWorker.h"
#include "model/ReadBudget.h"

namespace vexa_server {

class JobResult;
class JobStatus;
class MasterMonitor;
class TaskGroup;
class TaskGroupResultList;

// Places task groups on engines and collects what the engines send back.
//
// Job managers queue groups with addTaskGroup; the dispatcher thread (run)
// takes the waiting groups in the order they were queued (lowest group id
// first, so an old group is never starved by newer ones) and hands each to a
// placement thread, which uploads it to the next available engine, with up to
// 3 attempts on the monitor's rotation (which passes over an engine busy with
// a request while another is free). As many groups are placed at once as
// engines are available (at most 8), so uploads to different engines
// overlap; uploads to one engine stay one at a time under its request mutex.
// A group that cannot be placed is failed (TaskGroup::setError writes failed
// entries into its job's status and result) unless its job has ended
// meanwhile: an ended job's status and result never change. Once the monitor
// refuses engine requests (the stop has begun), groups are neither placed nor
// failed: they wait. Engines' results are attached by setTaskGroupResult,
// which wakes the job manager thread; the job manager then asks
// isJobFinished, collects the results and removes the job's groups.
//
// Ownership: a group belongs to this object from addTaskGroup until its job's
// groups are removed (or stop). Engines and the job manager are reached
// through MasterManager at call time.
//
// The thread runs the common worker loop (MasterWorker): wakeUp from any
// thread makes its next wait return at once.
//
// Thread safety: every public operation may be called from any thread. One
// mutex guards the maps; it is not held while a group is uploaded, nor while
// an engine's result list is checked, so results, new groups and the job
// manager's checks go on meanwhile. A result for a group whose placement is
// still running waits until the placement has ended (each upload is bounded
// by the engine client's overall deadline), so it always finds its group
// among the sent ones, after the placement's log line.
// Lock order: a placement takes the monitor's mutex and an engine's mutexes
// without this one; this mutex, then the result store's and a job status's or
// result's mutex (failed placement, collectJobResult). wakeUp takes only the
// condition mutex.
class MasterTaskGroupManager : public MasterWorker {
public:
    MasterTaskGroupManager();
    ~MasterTaskGroupManager() override;

    MasterTaskGroupManager(const MasterTaskGroupManager&) = delete;
    MasterTaskGroupManager& operator=(const MasterTaskGroupManager&) = delete;

    // Queues group (state 1) under its group id, replacing a group with the
    // same id, and wakes the dispatcher. Takes the mutex.
    void addTaskGroup(const std::shared_ptr<TaskGroup>& group);

    // Attaches an engine's result to its sent group (state 3), with the share
    // of the bound on zero-filled buffers that its values take beyond what
    // the job's own share covers (LengthOnlyShare::ofResult), and wakes the
    // job manager thread. engineAddress is the IP address the result came
    // from. The result is accepted only when its group id names a sent group,
    // its job UUID is the group's and engineAddress is the address of the
    // engine the group was uploaded to; anything else is logged as a warning
    // and changes nothing. A group that has failed (refuseTaskGroupResult)
    // refuses it with a Poco::Exception, so its tasks stay in its job's
    // result once. The list is then held to the group's tasks
    // (ReturnedValueCheck::failMismatches: tasks whose entries do not answer
    // them fail) before any share is taken. A list with more entries than
    // the group has tasks, or a share that does not fit, refuses the result:
    // the group fails with that text (refuseTaskGroupResult) and the
    // Poco::Exception is thrown on. Takes the mutex to look the group up,
    // and again to attach the result; the check and the share are made
    // between, without it. A group removed meanwhile drops the list with the
    // warning above, as if it had come later.
    void setTaskGroupResult(const std::shared_ptr<TaskGroupResultList>& result, const std::string& engineAddress);

    // How much more than "max.request.size" reading the result list of the
    // group may build (TaskGroup::getResultAllowance), when the group id,
    // job UUID and address name a group sent to that engine; 0 otherwise.
    // Throws Poco::Exception, as setTaskGroupResult does, for such a group
    // that has failed: its list need not be read. Takes the mutex.
    std::uint64_t resultAllowance(std::int64_t groupId, const std::string& jobUuid, const std::string& engineAddress);

    // A result list for the group that was refused, for reason: when the
    // group id, job UUID and address name a group sent to that engine that
    // holds no result yet, the group fails at once (TaskGroup::setError with
    // "Failed to set task group result" and reason) and the job manager
    // thread is woken; otherwise nothing changes. Takes the mutex.
    void refuseTaskGroupResult(std::int64_t groupId, const std::string& jobUuid, const std::string& engineAddress,
                               const std::string& reason);

    // False while any group of the job is not in state 3; true otherwise,
    // also when the job has no group. Takes the mutex.
    bool isJobFinished(const std::string& jobUuid);

    // Appends the task results and task statuses of every sent group of the
    // job that holds a result, in group id order (which is the job's task
    // order), to jobResult and jobStatus. Failed placements add nothing: their
    // failed entries were written when they failed. Returns false when a sent
    // group has no result (a failed placement) or some group's result holds
    // fewer task results or task statuses than the group has tasks (the
    // missing tasks cannot count as done). The groups' results hand their
    // shares of the bound on zero-filled buffers to jobResult
    // (JobResult::keepShare), with the part of jobShare that covered them.
    // Takes the mutex, then the status's and the result's own mutexes.
    bool collectJobResult(const std::string& jobUuid, const std::shared_ptr<JobResult>& jobResult,
                          const std::shared_ptr<JobStatus>& jobStatus, ReadBudget::Hold& jobShare);

    // Forgets every group of the job, waiting, placing or sent. A later result
    // for one of them is dropped with the warning, and a placement of one
    // still running ends without touching the job's status or result: call
    // it before publishing the job's end. Takes the mutex.
    void removeJobTaskGroups(const std::string& jobUuid);

    // Waits up to 2000 ms for wakeUp (which addTaskGroup calls); returns at
    // once when a wake-up came since the last wait.
    void waitForWork();

    // Empties both maps, sets the stop flag and wakes the thread; run then
    // returns at its next flag test. Takes the mutex.
    void stop() override;

protected:
    // One pass of the dispatcher thread: places one waiting group while an
    // engine is available, otherwise logs the no-engine warning (when groups
    // wait) and waits up to 2000 ms. Returns false once stopped.
    bool runPass() override;

    // Joins the placement threads (a running upload ends within its deadline).
    void afterLoop() override;

private:
    // A group and the address of the engine it was uploaded to (empty while
    // it waits, and for a failed placement).
    struct Entry {
        std::shared_ptr<TaskGroup> group;
        std::string engineAddress;
    };
    using GroupMap = std::map<std::int64_t, Entry>;

    // The sent group that result is for, when it may take a result: null,
    // after the warning, when there is none; throws Poco::Exception for one
    // that has failed. Caller holds _mutex.
    std::shared_ptr<TaskGroup> groupTakingResult(const TaskGroupResultList& result, const std::string& engineAddress);

    // Whether a group waits; takes the mutex.
    bool hasWaitingGroup();

    // The sent group of that id, job UUID and engine address, once a
    // placement of the id still running has ended; null when there is none.
    // Caller holds _mutex.
    Entry* sentGroup(std::int64_t groupId, const std::string& jobUuid, const std::string& engineAddress);

    // Fails a group that holds no result yet with reason and wakes the job
    // manager thread. Caller holds _mutex.
    void refuse(TaskGroup& group, const std::string& reason);

    // Moves the oldest waiting group to the placing ones and hands it to a
    // placement thread, unless limit placements run already. False when
    // nothing was handed on. Takes the mutex.
    bool dispatchOldest(int limit);

    // The uploads of a group taken from the waiting ones; takes the mutex only
    // to end the placement (finishPlacement, or returnToWaiting when the stop
    // cut it short).
    void place(std::int64_t groupId, const std::shared_ptr<TaskGroup>& group);

    // Ends a placement that the stop cut short: the group waits again,
    // unfailed, unless its job's groups were removed or the stop emptied the
    // maps meanwhile. Takes the mutex.
    void returnToWaiting(std::int64_t groupId);

    // Fails a group no engine took and moves the group to the sent ones; a
    // group whose job's groups were removed meanwhile (its job has ended) is
    // dropped instead, without touching the job's status or result. Then
    // wakes whoever waits for the placement and logs the outcome (a failing
    // log channel changes nothing). Takes the mutex.
    void finishPlacement(std::int64_t groupId, const std::shared_ptr<TaskGroup>& group, bool placed,
                         const std::string& engineAddress);

    // The body of each placement thread: places the handed groups in turn
    // until stopped. Never lets an exception out.
    void placementLoop();

    // Joins the placement threads; called once stopped, by the dispatcher
    // thread as it ends or by the destructor, never by a placement thread.
    void joinPlacers();

    // Files or unfiles a group id under its job. Caller holds _mutex.
    void indexGroup(const std::string& jobUuid, std::int64_t groupId);
    void unindexGroup(const std::string& jobUuid, std::int64_t groupId);

    // Guarded by _mutex: the groups by id, ordered so the oldest waits first;
    // the groups being placed; the ids of each job's groups (waiting, placing
    // or sent) by job UUID; the ids handed to placement threads and not yet
    // taken, oldest first; how many placements are handed on or running; the
    // placement threads.
    GroupMap _sentGroups;
    GroupMap _waitingGroups;
    GroupMap _placingGroups;
    std::unordered_map<std::string, std::set<std::int64_t>> _groupsByJob;
    std::deque<std::int64_t> _handedOn;
    int _placements = 0;
    std::vector<std::thread> _placers;

    Poco::Mutex _mutex;
    // With _mutex: placement threads wait for a handed group, results for
    // the end of their group's placement.
    Poco::Condition _handed;
    Poco::Condition _placed;
};

}  // namespace vexa_server
