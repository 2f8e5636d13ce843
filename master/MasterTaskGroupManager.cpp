#include "master/MasterTaskGroupManager.h"

#include <algorithm>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/LengthOnlyShare.h"
#include "master/MasterEngine.h"
#include "master/MasterJobManager.h"
#include "master/MasterManager.h"
#include "master/MasterMonitor.h"
#include "master/ReturnedValueCheck.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "master/TaskGroup.h"
#include "model/Printable.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"

namespace vexa_server {

namespace {

constexpr long kWaitMilliseconds = 2000;
constexpr int kMaxAttempts = 3;
// The most groups placed at once.
constexpr int kMaxPlacements = 8;

// Group states of TaskGroup.
constexpr int kStateWaiting = 1;
constexpr int kStateFinished = 3;

const char* const kNoEngineText =
    "Task group process failed. All system engines have been disabled. Restart system engines";

// The refusal of a list for a group that failed before it came: the group's
// tasks are in its job's result once, as failed.
const char* const kFailedGroupText = "Failed to set task group result. Task group has failed";

// Failed, not finished with a result: refuse() and failed placements leave
// no result behind.
bool hasFailed(TaskGroup& group) { return group.getState() == kStateFinished && !group.getResult(); }

MasterMonitor* monitor() { return MasterManager::getInstance()->getMasterMonitor(); }

// Only signals a condition, so it may be called under the task-group mutex.
void wakeJobManager() {
    if (MasterJobManager* jobManager = MasterManager::getInstance()->getJobManager()) jobManager->wakeUp();
}

}  // namespace

MasterTaskGroupManager::MasterTaskGroupManager()
    : MasterWorker("MasterTaskGroupManager", "Run task group process thread",
                   "Task group process thread unexpected exception", kWaitMilliseconds) {}

MasterTaskGroupManager::~MasterTaskGroupManager() {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        setStopped();
        _handed.broadcast();
        _placed.broadcast();
    }
    joinPlacers();
}

void MasterTaskGroupManager::addTaskGroup(const std::shared_ptr<TaskGroup>& group) {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        const std::int64_t groupId = group->getGroupId();
        auto old = _waitingGroups.find(groupId);
        if (old != _waitingGroups.end()) unindexGroup(old->second.group->getJobUuid(), groupId);
        _waitingGroups[groupId] = Entry{group, std::string()};
        indexGroup(group->getJobUuid(), groupId);
    }
    wakeUp();
}

MasterTaskGroupManager::Entry* MasterTaskGroupManager::sentGroup(std::int64_t groupId, const std::string& jobUuid,
                                                                 const std::string& engineAddress) {
    // An engine may answer before its upload call has returned here: wait for
    // the placement to end, as the result always found its group sent.
    while (_placingGroups.count(groupId) != 0 && !isStopped()) _placed.wait(_mutex);
    auto it = _sentGroups.find(groupId);
    // Group ids are small consecutive numbers: the job UUID and the engine's
    // address must match too, or anyone could finish someone else's group.
    if (it == _sentGroups.end() || it->second.group->getJobUuid() != jobUuid || it->second.engineAddress.empty() ||
        it->second.engineAddress != engineAddress) {
        return nullptr;
    }
    return &it->second;
}

std::shared_ptr<TaskGroup> MasterTaskGroupManager::groupTakingResult(const TaskGroupResultList& result,
                                                                     const std::string& engineAddress) {
    Entry* sent = sentGroup(result.getGroupId(), result.getJobUuid(), engineAddress);
    if (!sent) {
        logger().warning(Poco::format("Failed to set task group result. Can not find task group for job name %s job uuid : %s",
                                      printable(quoted(result.getJobName())),
                                      printable(quoted(result.getJobUuid()))));
        return nullptr;
    }
    if (hasFailed(*sent->group)) throw Poco::Exception(kFailedGroupText);
    return sent->group;
}

void MasterTaskGroupManager::setTaskGroupResult(const std::shared_ptr<TaskGroupResultList>& result,
                                                const std::string& engineAddress) {
    std::shared_ptr<TaskGroup> group;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        group = groupTakingResult(*result, engineAddress);
        if (!group) return;
    }
    // The list is held to its group, and its share taken, without the mutex:
    // they need only the list and the group's task list, which never changes
    // once queued, so placements and other results need not wait for a long
    // list. Tasks fail before any share is taken: the values they drop take
    // none.
    TaskList& tasks = *group->getTaskList();
    std::uint64_t covered = 0;
    ReadBudget::Hold share;
    try {
        const std::size_t mismatched = ReturnedValueCheck::failMismatches(*result, tasks);
        if (mismatched > 0) {
            logger().warning(Poco::format("Task results failed for returned values. Job name %s uuid : %s group id: %.0f tasks: %z",
                                          printable(quoted(tasks.getJobName())), printable(quoted(result->getJobUuid())),
                                          static_cast<double>(result->getGroupId()), mismatched));
        }
        share = LengthOnlyShare::ofResult(*result, tasks, covered);
    } catch (const Poco::Exception& e) {
        refuseTaskGroupResult(result->getGroupId(), result->getJobUuid(), engineAddress, e.displayText());
        throw;
    }
    const std::string echoedName = printable(quoted(result->getJobName()));
    // Kept until the job ends: one copy of the job's name for all its groups.
    result->shareJobName(tasks.getSharedJobName());

    Poco::Mutex::ScopedLock lock(_mutex);
    // Looked up again: a list for a job that has ended meanwhile is dropped
    // as one that came after it, and one for a group that another list
    // failed meanwhile is refused.
    if (groupTakingResult(*result, engineAddress) != group) return;
    group->setResult(result, std::move(share), covered);
    group->setState(kStateFinished);
    wakeJobManager();
    logger().information(Poco::format("Task group result has been set. Job name %s uuid : %s group id: %.0f",
                                      echoedName, printable(quoted(result->getJobUuid())),
                                      static_cast<double>(result->getGroupId())));
}

std::uint64_t MasterTaskGroupManager::resultAllowance(std::int64_t groupId, const std::string& jobUuid,
                                                      const std::string& engineAddress) {
    Poco::Mutex::ScopedLock lock(_mutex);
    Entry* sent = sentGroup(groupId, jobUuid, engineAddress);
    if (!sent) return 0;
    if (hasFailed(*sent->group)) throw Poco::Exception(kFailedGroupText);
    return sent->group->getResultAllowance();
}

void MasterTaskGroupManager::refuseTaskGroupResult(std::int64_t groupId, const std::string& jobUuid,
                                                   const std::string& engineAddress, const std::string& reason) {
    Poco::Mutex::ScopedLock lock(_mutex);
    if (Entry* sent = sentGroup(groupId, jobUuid, engineAddress)) refuse(*sent->group, reason);
}

void MasterTaskGroupManager::refuse(TaskGroup& group, const std::string& reason) {
    // A group that holds a result keeps it: only a group still waiting for
    // one fails.
    if (group.getState() == kStateFinished) return;
    group.setError("Failed to set task group result", reason);
    wakeJobManager();
    logger().error(Poco::format("Task group result refused. Job name: %s uuid: %s group id: %.0f",
                                printable(quoted(group.getJobName())), printable(group.getJobUuid()),
                                static_cast<double>(group.getGroupId())));
}

bool MasterTaskGroupManager::isJobFinished(const std::string& jobUuid) {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto job = _groupsByJob.find(jobUuid);
    if (job == _groupsByJob.end()) return true;
    for (std::int64_t groupId : job->second) {
        if (_waitingGroups.count(groupId) != 0 || _placingGroups.count(groupId) != 0) return false;
        auto sent = _sentGroups.find(groupId);
        if (sent != _sentGroups.end() && sent->second.group->getState() != kStateFinished) return false;
    }
    return true;
}

bool MasterTaskGroupManager::collectJobResult(const std::string& jobUuid, const std::shared_ptr<JobResult>& jobResult,
                                              const std::shared_ptr<JobStatus>& jobStatus, ReadBudget::Hold& jobShare) {
    Poco::Mutex::ScopedLock lock(_mutex);
    bool complete = true;
    auto job = _groupsByJob.find(jobUuid);
    if (job == _groupsByJob.end()) return complete;
    for (std::int64_t groupId : job->second) {
        auto sent = _sentGroups.find(groupId);
        if (sent == _sentGroups.end()) continue;
        const std::shared_ptr<TaskGroup>& group = sent->second.group;
        const std::shared_ptr<TaskGroupResultList>& result = group->getResult();
        // A sent group without a result (a failed placement) has tasks that
        // never ran: the job cannot count as done, whatever its stored result
        // shows.
        if (!result) {
            complete = false;
            continue;
        }
        const std::size_t tasks = group->getTaskList()->getTaskList().size();
        if (result->getTaskResultList().size() < tasks || result->getTaskStatusList().size() < tasks) complete = false;
        jobResult->addTaskResultList(result->getTaskResultList());
        jobStatus->addTaskStatusList(result->getTaskStatusList());
        // The job's result keeps the values now, with their share.
        jobResult->keepShare(group->takeResultShare());
        jobResult->keepShare(jobShare.split(group->getCoveredBytes()));
    }
    return complete;
}

void MasterTaskGroupManager::removeJobTaskGroups(const std::string& jobUuid) {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto job = _groupsByJob.find(jobUuid);
    if (job == _groupsByJob.end()) return;
    for (std::int64_t groupId : job->second) {
        _waitingGroups.erase(groupId);
        // A placement still running ends without filing the group as sent.
        _placingGroups.erase(groupId);
        _sentGroups.erase(groupId);
    }
    _groupsByJob.erase(job);
}

bool MasterTaskGroupManager::runPass() {
    const bool waiting = hasWaitingGroup();
    // The monitor is asked for only when a group waits: at start-up it is
    // published after this thread runs, and no group exists before that.
    if (waiting) {
        MasterMonitor* engines = monitor();
        if (engines != nullptr && engines->refusesEngineRequests()) {
            // The stop has begun and no upload can start: the groups wait,
            // and no engine is blamed for it.
            if (isStopped()) return false;
            waitForWork();
            return true;
        }
        const int available = engines != nullptr ? engines->getAvailableEngineCount() : 0;
        if (available > 0) {
            // All placement slots busy: the next placement to end wakes us.
            if (!dispatchOldest(std::min(available, kMaxPlacements)) && !isStopped()) waitForWork();
            if (!isStopped()) return true;
        }
    }
    if (isStopped()) return false;
    if (waiting) logger().warning(kNoEngineText);
    waitForWork();
    return true;
}

bool MasterTaskGroupManager::dispatchOldest(int limit) {
    Poco::Mutex::ScopedLock lock(_mutex);
    if (isStopped() || _waitingGroups.empty() || _placements >= limit) return false;
    auto head = _waitingGroups.begin();
    const std::int64_t groupId = head->first;
    _placingGroups[groupId] = head->second;
    _waitingGroups.erase(head);
    _handedOn.push_back(groupId);
    ++_placements;
    // One thread per placement that may run at once, made when first needed.
    if (_placers.size() < static_cast<std::size_t>(_placements)) {
        try {
            _placers.emplace_back([this] { placementLoop(); });
        } catch (...) {
            if (_placers.empty()) {
                // Nobody could take it: it waits again for the next pass.
                _handedOn.pop_back();
                _waitingGroups[groupId] = _placingGroups[groupId];
                _placingGroups.erase(groupId);
                --_placements;
                throw;
            }
        }
    }
    _handed.signal();
    return true;
}

void MasterTaskGroupManager::placementLoop() {
    // An exception out of a thread's function ends the process.
    try {
        for (;;) {
            std::int64_t groupId = 0;
            std::shared_ptr<TaskGroup> group;
            {
                Poco::Mutex::ScopedLock lock(_mutex);
                while (_handedOn.empty() && !isStopped()) _handed.wait(_mutex);
                if (isStopped()) return;
                groupId = _handedOn.front();
                _handedOn.pop_front();
                auto placing = _placingGroups.find(groupId);
                if (placing == _placingGroups.end()) {
                    // Its job's groups were removed before it was taken.
                    if (_placements > 0) --_placements;
                    continue;
                }
                group = placing->second.group;
            }
            place(groupId, group);
        }
    } catch (...) {
        try {
            logger().error("Task group process thread unexpected exception");
        } catch (...) {
        }
    }
}

void MasterTaskGroupManager::place(std::int64_t groupId, const std::shared_ptr<TaskGroup>& group) {
    // Until finishPlacement, only this thread touches the group: the maps'
    // readers treat a placing group as unfinished without looking at it.
    std::string engineAddress;
    bool placed = false;
    bool interrupted = false;
    std::vector<std::shared_ptr<MasterEngine>> tried;
    MasterMonitor* engines = monitor();
    // Once the stop has begun no upload starts, and one that failed then
    // says nothing about its engine.
    const auto stopping = [&] { return isStopped() || (engines != nullptr && engines->refusesEngineRequests()); };
    try {
        for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
            if (stopping()) break;
            // Other placements share the rotation: engines this group has
            // already tried come last.
            std::shared_ptr<MasterEngine> engine = engines != nullptr ? engines->getNextAvailableEngine(tried) : nullptr;
            if (engine) tried.push_back(engine);
            if (!engine) {
                logger().warning(kNoEngineText);
                break;
            }
            engine->uploadTaskGroup(group);
            if (group->getState() != kStateWaiting) {
                placed = true;
                engineAddress = engine->getIpAddress();
                break;
            }
        }
        interrupted = !placed && stopping();
    } catch (const Poco::Exception& e) {
        // The group must still leave the placing ones, or its job would
        // never finish: a failing log channel must not skip finishPlacement.
        try {
            logger().error(printable(e.displayText()));
        } catch (...) {
        }
    } catch (...) {
        try {
            logger().error("Task group process thread unexpected exception");
        } catch (...) {
        }
    }
    if (interrupted) {
        returnToWaiting(groupId);
        return;
    }
    finishPlacement(groupId, group, placed, engineAddress);
}

void MasterTaskGroupManager::returnToWaiting(std::int64_t groupId) {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto placing = _placingGroups.find(groupId);
    if (placing != _placingGroups.end()) {
        _waitingGroups[groupId] = placing->second;
        _placingGroups.erase(placing);
    }
    if (_placements > 0) --_placements;
    _placed.broadcast();
}

void MasterTaskGroupManager::finishPlacement(std::int64_t groupId, const std::shared_ptr<TaskGroup>& group,
                                             bool placed, const std::string& engineAddress) {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        // A job's groups are removed before its end is published: a group no
        // longer among the placing ones belongs to a job that has ended, whose
        // status and result must not change, so it is dropped untouched.
        auto placing = _placingGroups.find(groupId);
        const bool jobRuns = placing != _placingGroups.end();
        if (jobRuns) {
            if (!placed) {
                try {
                    group->setError("Failed to run task group", "Error to upload task group to engine");
                } catch (...) {
                    group->setState(kStateFinished);
                }
            }
            _placingGroups.erase(placing);
            _sentGroups[groupId] = Entry{group, engineAddress};
        }
        if (_placements > 0) --_placements;
        _placed.broadcast();
        // The group is finished too: its job need not wait for the next pass.
        if (!placed && jobRuns) wakeJobManager();
        // Still under the mutex, so a waiting result logs after this line; the
        // state above is settled first, as a log channel may throw.
        try {
            const double id = static_cast<double>(groupId);
            if (placed) {
                logger().information(Poco::format("Task group has been uploaded to engine. Job name: %s uuid: %s group id: %.0f",
                                                  printable(quoted(group->getJobName())),
                                                  printable(group->getJobUuid()), id));
            } else {
                logger().error(Poco::format("Failed to run task group. Job name: %s uuid: %s group id: %.0f. Error to upload task group to engine",
                                            printable(quoted(group->getJobName())),
                                            printable(group->getJobUuid()), id));
            }
        } catch (...) {
        }
    }
    // A placement slot is free.
    wakeUp();
}

void MasterTaskGroupManager::joinPlacers() {
    std::vector<std::thread> placers;
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        placers.swap(_placers);
        _handed.broadcast();
    }
    for (std::thread& placer : placers) {
        if (placer.joinable()) placer.join();
    }
}

void MasterTaskGroupManager::waitForWork() { MasterWorker::waitForWork(kWaitMilliseconds); }

void MasterTaskGroupManager::stop() {
    {
        Poco::Mutex::ScopedLock lock(_mutex);
        _waitingGroups.clear();
        _placingGroups.clear();
        _sentGroups.clear();
        _groupsByJob.clear();
        _handedOn.clear();
        setStopped();
        _handed.broadcast();
        _placed.broadcast();
    }
    wakeUp();
}

// The process-wide manager is never destroyed: the dispatcher thread joins
// its placement threads as it ends, so none outlives the manager's stop.
void MasterTaskGroupManager::afterLoop() {
    try {
        joinPlacers();
    } catch (const std::exception& exc) {
        logger().error(std::string("Failed to join task group placement threads. ") + exc.what());
    }
}

bool MasterTaskGroupManager::hasWaitingGroup() {
    Poco::Mutex::ScopedLock lock(_mutex);
    return !_waitingGroups.empty();
}

void MasterTaskGroupManager::indexGroup(const std::string& jobUuid, std::int64_t groupId) {
    _groupsByJob[jobUuid].insert(groupId);
}

void MasterTaskGroupManager::unindexGroup(const std::string& jobUuid, std::int64_t groupId) {
    auto job = _groupsByJob.find(jobUuid);
    if (job == _groupsByJob.end()) return;
    job->second.erase(groupId);
    if (job->second.empty()) _groupsByJob.erase(job);
}

}  // namespace vexa_server
