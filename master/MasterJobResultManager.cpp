#include "master/MasterJobResultManager.h"

#include <vector>

#include <Poco/Format.h>

namespace vexa_server {

namespace {

constexpr long kSweepPauseMs = 2000;

}  // namespace

MasterJobResultManager::MasterJobResultManager()
    : MasterWorker("MasterJobResultManager", "Run job result manager process thread",
                   "Job result manager process thread unexpected exception", kSweepPauseMs) {}

MasterJobResultManager::~MasterJobResultManager() = default;

std::shared_ptr<JobStatus> MasterJobResultManager::addJobStatus(const std::string& jobName,
                                                                const std::string& jobUuid) {
    // Made outside the lock: the constructor reads the configuration.
    auto status = std::make_shared<JobStatus>(jobName, jobUuid);
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    _jobStatuses[jobUuid] = status;
    return status;
}

std::shared_ptr<JobResult> MasterJobResultManager::addJobResult(const std::string& jobName,
                                                                const std::string& jobUuid) {
    auto result = std::make_shared<JobResult>(jobName, jobUuid);
    Poco::Mutex::ScopedLock lock(_resultsMutex);
    _jobResults[jobUuid] = result;
    return result;
}

std::shared_ptr<JobStatus> MasterJobResultManager::getJobStatus(const std::string& jobUuid) {
    std::shared_ptr<JobStatus> status;
    {
        Poco::Mutex::ScopedLock lock(_statusesMutex);
        auto it = _jobStatuses.find(jobUuid);
        if (it == _jobStatuses.end()) return status;
        status = it->second;
    }
    logger().information(Poco::format("Return job status to client. Job name: %s uuid: %s", status->getJobName(),
                                      status->getUuid()));
    return status;
}

std::shared_ptr<JobResult> MasterJobResultManager::getJobResult(const std::string& jobUuid) {
    std::shared_ptr<JobResult> result;
    {
        Poco::Mutex::ScopedLock lock(_resultsMutex);
        auto it = _jobResults.find(jobUuid);
        if (it == _jobResults.end()) return result;
        result = it->second;
    }
    logger().information(Poco::format("Return job result to client. Job name: %s uuid: %s", result->getJobName(),
                                      result->getUuid()));
    return result;
}

void MasterJobResultManager::removeJobResult(const std::string& jobUuid) {
    std::shared_ptr<JobResult> removed;
    {
        Poco::Mutex::ScopedLock lock(_resultsMutex);
        auto it = _jobResults.find(jobUuid);
        if (it == _jobResults.end()) return;
        removed = it->second;
        _jobResults.erase(it);
    }
    logger().information(Poco::format("Remote job result from result list. Job name: %s uuid: %s",
                                      removed->getJobName(), removed->getUuid()));
}

std::shared_ptr<JobStatusList> MasterJobResultManager::getJobStatusList() {
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    return std::make_shared<JobStatusList>(_jobStatuses);
}

void MasterJobResultManager::removeExpiredJobStatuses() { removeExpiredJobStatuses(Poco::Clock()); }

void MasterJobResultManager::removeExpiredJobStatuses(const Poco::Clock& now) {
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    // Erased after the walk, so the walk's iteration stays valid.
    std::vector<std::string> expired;
    for (const auto& entry : _jobStatuses) {
        if (entry.second->isExpired(now)) {
            logger().information(Poco::format("Remove job status. Job name: %s uuid: %s", entry.second->getJobName(),
                                              entry.second->getUuid()));
            expired.push_back(entry.first);
        }
    }
    for (const auto& key : expired) _jobStatuses.erase(key);
}

void MasterJobResultManager::removeExpiredJobResults() { removeExpiredJobResults(Poco::Clock()); }

void MasterJobResultManager::removeExpiredJobResults(const Poco::Clock& now) {
    Poco::Mutex::ScopedLock lock(_resultsMutex);
    std::vector<std::string> expired;
    for (const auto& entry : _jobResults) {
        if (entry.second->isExpired(now)) {
            logger().information(Poco::format("Remove job result. Job name: %s uuid: %s", entry.second->getJobName(),
                                              entry.second->getUuid()));
            expired.push_back(entry.first);
        }
    }
    for (const auto& key : expired) _jobResults.erase(key);
}

void MasterJobResultManager::clearJobStatuses() {
    Poco::Mutex::ScopedLock lock(_statusesMutex);
    _jobStatuses.clear();
}

void MasterJobResultManager::clearJobResults() {
    Poco::Mutex::ScopedLock lock(_resultsMutex);
    _jobResults.clear();
}

void MasterJobResultManager::stop() {
    clearJobStatuses();
    clearJobResults();
    MasterWorker::stop();
}

bool MasterJobResultManager::runPass() {
    removeExpiredJobStatuses();
    if (isStopped()) return false;
    removeExpiredJobResults();
    if (isStopped()) return false;
    // Only stop() wakes the sweep early.
    waitForWork(kSweepPauseMs);
    return true;
}

}  // namespace vexa_server
