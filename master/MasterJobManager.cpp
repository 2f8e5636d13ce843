/*
 * Runs the job manager thread on the common MasterWorker loop: runPass() drives every filed
 * JobManager by its status under the map mutex, then waits for a wake-up or the pause.
 * addJobManager() files a job and wakes the thread; releaseWaits() and stop() refuse later jobs,
 * with stop() also setting the stop flag, emptying the map and waking the thread.
 */
#include "master/MasterJobManager.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>

#include "master/JobManager.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/Printable.h"

namespace vexa_server {

namespace {

constexpr long kWaitMilliseconds = 1000;

const char* const kPassFailureText = "Job manager process thread unexpected exception";

}  // namespace

MasterJobManager::MasterJobManager()
    : MasterWorker("MasterJobManager", "Run job manager process thread", kPassFailureText, kWaitMilliseconds) {}

MasterJobManager::~MasterJobManager() = default;

bool MasterJobManager::addJobManager(const std::shared_ptr<JobManager>& jobManager) {
    {
        Poco::Mutex::ScopedLock lock(_mapMutex);
        // Tested under the mutex: stop() empties the map under it, so a job
        // filed after that would never be driven.
        if (isStopped() || _waitsReleased) return false;
        const std::shared_ptr<Job>& job = jobManager->getJob();
        logger().information(Poco::format("Add job manager to manager list. Job name %s job id: %s",
                                          printable(quoted(job->getJobName())), printable(job->getUuid())));
        // A second job manager with the same UUID replaces the first.
        _jobManagers[job->getUuid()] = jobManager;
    }
    // Woken after the map mutex is released, so the thread can take it at once.
    wakeUp();
    return true;
}

void MasterJobManager::releaseWaits() {
    Poco::Mutex::ScopedLock lock(_mapMutex);
    _waitsReleased = true;
    // Called under the map mutex, so no job can be filed between setting the flag and this walk.
    for (const auto& entry : _jobManagers) entry.second->releaseWait();
}

bool MasterJobManager::runPass() {
    processJobManagers();
    // Checked between pass and wait so a stopped thread does not pause another 1000 ms.
    if (isStopped()) return false;
    waitForWork();
    return true;
}

void MasterJobManager::processJobManagers() {
    Poco::Mutex::ScopedLock lock(_mapMutex);
    bool ended = false;
    for (auto it = _jobManagers.begin(); it != _jobManagers.end();) {
        // One job's failure must not stop the pass for the others.
        try {
            JobManager& jobManager = *it->second;
            // Status is read before the step, so a job that ends during a step is only erased in
            // the following pass.
            const int status = jobManager.getStatus();
            if (status == 0) {
                jobManager.process();
            } else if (status == 1) {
                jobManager.checkStatus();
            } else {
                logger().information(Poco::format(
                    "Job has been executed. Remove job manager from manager list. Job id: %s", printable(it->first)));
                // erase returns the next entry, so the loop skips the increment at its end.
                it = _jobManagers.erase(it);
                continue;
            }
            const int now = jobManager.getStatus();
            // Status read again after the step to see whether this pass ended the job.
            ended = ended || now == EXECUTION_SUCCESS || now == EXECUTION_FAILED;
        } catch (const Poco::Exception& e) {
            logger().error(kPassFailureText);
            logger().debug(printable(e.displayText()));
        } catch (...) {
            logger().error(kPassFailureText);
        }
        // Also reached after a caught exception, so the failing job stays filed and is tried again
        // next pass.
        ++it;
    }
    // The next pass drops the jobs that ended in this one, and their values
    // with them, without waiting out the pause.
    if (ended) wakeUp();
}

void MasterJobManager::waitForWork() { MasterWorker::waitForWork(kWaitMilliseconds); }

void MasterJobManager::stop() {
    // Flag first, so addJobManager() refuses from now on, then waits are released before the map
    // is emptied.
    setStopped();
    releaseWaits();
    {
        Poco::Mutex::ScopedLock lock(_mapMutex);
        _jobManagers.clear();
    }
    wakeUp();
}

void MasterJobManager::removeJobManager(const std::string& uuid) {
    Poco::Mutex::ScopedLock lock(_mapMutex);
    auto it = _jobManagers.find(uuid);
    if (it == _jobManagers.end()) return;
    logger().information(Poco::format("Remove job manager from manager list. Job name %s job id: %s",
                                      printable(quoted(it->second->getJob()->getJobName())), printable(uuid)));
    _jobManagers.erase(it);
}

std::shared_ptr<JobManager> MasterJobManager::getJobManager(const std::string& uuid) {
    Poco::Mutex::ScopedLock lock(_mapMutex);
    auto it = _jobManagers.find(uuid);
    return it == _jobManagers.end() ? std::shared_ptr<JobManager>() : it->second;
}

}  // namespace vexa_server
