#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <Poco/Clock.h>
#include <Poco/Mutex.h>

#include "master/MasterWorker.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/JobStatusList.h"

namespace vexa_server {

// The store of every accepted job's JobStatus and JobResult, keyed by the job's
// UUID text, and the thread that drops them once they have expired (a sweep
// about every 2000 ms). Objects handed out stay valid for their holders after
// the store has dropped them; each guards itself with its own mutex.
//
// Locks: each operation takes exactly one of the two map mutexes, only for the
// map work; the sweeps hold theirs while they ask each object whether it has
// expired (map mutex, then the object's mutex). No operation holds both map
// mutexes; callers must not hold a status or result mutex when they call in.
//
// Log lines go to the logger "MasterJobResultManager".
class MasterJobResultManager : public MasterWorker {
public:
    MasterJobResultManager();
    ~MasterJobResultManager() override;

    // Create a new status or result (name, UUID) and store it under the UUID,
    // replacing any entry of that UUID. Take the statuses or results mutex.
    std::shared_ptr<JobStatus> addJobStatus(const std::string& jobName, const std::string& jobUuid);
    std::shared_ptr<JobResult> addJobResult(const std::string& jobName, const std::string& jobUuid);
    // The same holding the name's storage (its job's) instead of a copy.
    std::shared_ptr<JobStatus> addJobStatus(std::shared_ptr<const std::string> jobName, const std::string& jobUuid);
    std::shared_ptr<JobResult> addJobResult(std::shared_ptr<const std::string> jobName, const std::string& jobUuid);

    // The stored object, or an empty pointer (nothing logged) when the UUID is
    // absent. Take the statuses or results mutex.
    std::shared_ptr<JobStatus> getJobStatus(const std::string& jobUuid);
    std::shared_ptr<JobResult> getJobResult(const std::string& jobUuid);

    // Drops a delivered result; an absent UUID is ignored. Takes the results
    // mutex. Statuses leave only by expiry or stop(). A result that leaves
    // the store, by any of these, gives back its share of the bound on
    // zero-filled buffers (JobResult::releaseShare) at once.
    void removeJobResult(const std::string& jobUuid);

    // A new list of the stored statuses (the same objects), in the map's
    // order. Takes the statuses mutex.
    std::shared_ptr<JobStatusList> getJobStatusList();

    // The sweeps: drop every entry whose object has expired by now (or by the
    // given moment). Each holds its map mutex for the whole walk.
    void removeExpiredJobStatuses();
    void removeExpiredJobStatuses(const Poco::Clock& now);
    void removeExpiredJobResults();
    void removeExpiredJobResults(const Poco::Clock& now);

    // Empty a map under its mutex.
    void clearJobStatuses();
    void clearJobResults();

    // Empties both maps, sets the stop flag and wakes the sweep thread, which
    // ends at its next test of the flag.
    void stop() override;

protected:
    // Sweep statuses, then results, then wait up to 2000 ms.
    bool runPass() override;

private:
    // Guarded by _statusesMutex:
    Poco::Mutex _statusesMutex;
    std::unordered_map<std::string, std::shared_ptr<JobStatus>> _jobStatuses;

    // Guarded by _resultsMutex:
    Poco::Mutex _resultsMutex;
    std::unordered_map<std::string, std::shared_ptr<JobResult>> _jobResults;
};

}  // namespace vexa_server
