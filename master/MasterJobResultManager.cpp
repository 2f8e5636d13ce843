/*
 * Keeps the job statuses and job results handed to clients, each map by job UUID under its own
 * mutex, and sweeps expired entries on a worker thread every 2000 ms. Results hold a share of the
 * zero-filled buffer bound: it is released whenever a result leaves the map, whether taken by a
 * client, expired or cleared. Statuses hold no share and are only dropped. Look-ups take the mutex
 * for the find only and log outside it; stop() empties both maps before the common worker stop.
 */
#include "master/MasterJobResultManager.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Clock.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "model/Printable.h"

namespace vexa_server {

namespace {

constexpr long kSweepPauseMs = 2000;

// The entry of jobUuid, or an empty pointer; takes mutex for the look-up only.
template <class Map>
typename Map::mapped_type findEntry(Poco::Mutex& mutex, const Map& entries, const std::string& jobUuid) {
    Poco::Mutex::ScopedLock lock(mutex);
    auto it = entries.find(jobUuid);
    if (it == entries.end()) return nullptr;
    return it->second;
}

// Erases every entry expired at now, logs each with removedFormat (job name,
// uuid) and returns them. The caller holds the map's mutex.
template <class Map>
std::vector<typename Map::mapped_type> eraseExpired(Map& entries, const Poco::Clock& now, Poco::Logger& logger,
                                                    const std::string& removedFormat) {
    // Erased after the walk, so the walk's iteration stays valid.
    std::vector<std::string> keys;
    // The erased entries are returned so a caller can act on them, as the results' sweep does.
    std::vector<typename Map::mapped_type> expired;
    for (const auto& entry : entries) {
        if (entry.second->isExpired(now)) {
            logger.information(
                Poco::format(removedFormat, printable(quoted(entry.second->getJobName())), printable(entry.second->getUuid())));
            keys.push_back(entry.first);
            expired.push_back(entry.second);
        }
    }
    for (const auto& key : keys) entries.erase(key);
    return expired;
}

}  // namespace

MasterJobResultManager::MasterJobResultManager()
    : MasterWorker("MasterJobResultManager", "Run job result manager process thread",
                   "Job result manager process thread unexpected exception", kSweepPauseMs) {}

MasterJobResultManager::~MasterJobResultManager() = default;

std::shared_ptr<JobStatus> MasterJobResultManager::addJobStatus(const std::string& jobName,
                                                                const std::string& jobUuid) {
    // Wraps the name in a shared constant string and defers to the overload below; the result
    // overload does the same.
    return addJobStatus(std::make_shared<const std::string>(jobName), jobUuid);
}

std::shared_ptr<JobResult> MasterJobResultManager::addJobResult(const std::string& jobName,
                                                                const std::string& jobUuid) {
    return addJobResult(std::make_shared<const std::string>(jobName), jobUuid);
}

std::shared_ptr<JobStatus> MasterJobResultManager::addJobStatus(std::shared_ptr<const std::string> jobName,
                                                                const std::string& jobUuid) {
    // Made outside the lock: the constructor reads the configuration.
    auto status = std::make_shared<JobStatus>(std::move(jobName), jobUuid);
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    // Replaces any entry of the same UUID.
    _jobStatuses[jobUuid] = status;
    return status;
}

std::shared_ptr<JobResult> MasterJobResultManager::addJobResult(std::shared_ptr<const std::string> jobName,
                                                                const std::string& jobUuid) {
    auto result = std::make_shared<JobResult>(std::move(jobName), jobUuid);
    Poco::Mutex::ScopedLock lock(_resultsMutex);
    _jobResults[jobUuid] = result;
    return result;
}

std::shared_ptr<JobStatus> MasterJobResultManager::getJobStatus(const std::string& jobUuid) {
    std::shared_ptr<JobStatus> status = findEntry(_statusesMutex, _jobStatuses, jobUuid);
    // An unknown UUID returns the empty pointer without logging.
    if (!status) return status;
    logger().information(Poco::format("Return job status to client. Job name: %s uuid: %s",
                                      printable(quoted(status->getJobName())), printable(status->getUuid())));
    return status;
}

std::shared_ptr<JobResult> MasterJobResultManager::getJobResult(const std::string& jobUuid) {
    std::shared_ptr<JobResult> result = findEntry(_resultsMutex, _jobResults, jobUuid);
    if (!result) return result;
    logger().information(Poco::format("Return job result to client. Job name: %s uuid: %s",
                                      printable(quoted(result->getJobName())), printable(result->getUuid())));
    return result;
}

void MasterJobResultManager::removeJobResult(const std::string& jobUuid) {
    std::shared_ptr<JobResult> removed;
    {
        Poco::Mutex::ScopedLock lock(_resultsMutex);
        auto it = _jobResults.find(jobUuid);
        if (it == _jobResults.end()) return;
        removed = it->second;
        // Erased under the mutex; the share is released and logged after it is released.
        _jobResults.erase(it);
    }
    // Handed out: its zero-filled buffers no longer count, whoever still
    // holds the object for a moment.
    removed->releaseShare();
    logger().information(Poco::format("Remote job result from result list. Job name: %s uuid: %s",
                                      printable(quoted(removed->getJobName())), printable(removed->getUuid())));
}

std::shared_ptr<JobStatusList> MasterJobResultManager::getJobStatusList() {
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    // Built from the map while the mutex is held, so no add or sweep changes it meanwhile.
    return std::make_shared<JobStatusList>(_jobStatuses);
}

void MasterJobResultManager::removeExpiredJobStatuses() { removeExpiredJobStatuses(Poco::Clock()); }

void MasterJobResultManager::removeExpiredJobStatuses(const Poco::Clock& now) {
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    // The erased statuses are dropped: they hold no share.
    eraseExpired(_jobStatuses, now, logger(), "Remove job status. Job name: %s uuid: %s");
}

void MasterJobResultManager::removeExpiredJobResults() { removeExpiredJobResults(Poco::Clock()); }

void MasterJobResultManager::removeExpiredJobResults(const Poco::Clock& now) {
    Poco::Mutex::ScopedLock lock(_resultsMutex);
    for (const auto& result : eraseExpired(_jobResults, now, logger(), "Remove job result. Job name: %s uuid: %s")) {
        // Released while _resultsMutex is still held.
        result->releaseShare();
    }
}

void MasterJobResultManager::clearJobStatuses() {
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    _jobStatuses.clear();
}

void MasterJobResultManager::clearJobResults() {
    Poco::Mutex::ScopedLock lock(_resultsMutex);
    // Each share is released before the map lets go of its result.
    for (const auto& entry : _jobResults) entry.second->releaseShare();
    _jobResults.clear();
}

void MasterJobResultManager::stop() {
    // Both maps are emptied, and the results' shares released, before the worker stops.
    clearJobStatuses();
    clearJobResults();
    MasterWorker::stop();
}

bool MasterJobResultManager::runPass() {
    removeExpiredJobStatuses();
    // Checked between the sweeps so stop() ends the pass without the second sweep or the pause.
    if (isStopped()) return false;
    removeExpiredJobResults();
    if (isStopped()) return false;
    // Only stop() wakes the sweep early.
    waitForWork(kSweepPauseMs);
    return true;
}

}  // namespace vexa_server
