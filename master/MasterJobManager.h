#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include <Poco/Mutex.h>

#include "master/MasterWorker.h"

namespace vexa_server {

class JobManager;

// Drives every accepted job: the job manager thread (run) walks all job
// managers once per pass, starting new jobs (status 0), checking running ones
// (status 1) and dropping ended ones (2 or 3) in the pass after they ended;
// then it waits up to 1000 ms, or until a new job or a group's results wake
// it. A pass in which a job ended wakes the next one at once, so ended jobs
// and their values do not wait out the pause.
//
// Ownership: holds each JobManager from addJobManager until the pass after
// its job ended (or stop).
//
// The thread runs the common worker loop (MasterWorker): wakeUp, from any
// thread and whatever locks the caller holds, makes the next wait return at
// once, so a wake-up that arrives during a pass is not lost.
//
// Thread safety: every public operation may be called from any thread. The
// map mutex is held for a whole pass, so addJobManager waits while a pass
// runs. Under it the pass takes the catalogue's mutex, the dispatcher's mutex
// and a job status's or result's mutex, in that order. wakeUp takes only the
// condition mutex, so the dispatcher may call it while holding its own.
class MasterJobManager : public MasterWorker {
public:
    MasterJobManager();
    ~MasterJobManager() override;

    MasterJobManager(const MasterJobManager&) = delete;
    MasterJobManager& operator=(const MasterJobManager&) = delete;

    // Files the job manager under its job's UUID and wakes the thread.
    // Returns false and files nothing once stopped or once waits were
    // released. Takes the map mutex.
    bool addJobManager(const std::shared_ptr<JobManager>& jobManager);

    // Ends every JobManager::waitForEnd() of the filed jobs at once and
    // refuses every later job, so that no request thread stays waiting for a
    // job that will not be driven any more. Called when the server stops;
    // stop() does it too. Takes the map mutex, then each job's end mutex.
    void releaseWaits();

    // One pass over all jobs under the map mutex. A job whose step throws is
    // logged and the walk goes on with the next job.
    void processJobManagers();

    // Waits up to 1000 ms for wakeUp; returns at once when a wake-up came
    // since the last wait.
    void waitForWork();

    // Sets the stop flag, empties the map and wakes the thread.
    void stop() override;

    // Drops a job manager; an unknown UUID is ignored. Takes the map mutex.
    void removeJobManager(const std::string& uuid);

    // The job manager of the UUID, or empty. Takes the map mutex.
    std::shared_ptr<JobManager> getJobManager(const std::string& uuid);

protected:
    // One pass of the job manager thread, then a wait of up to 1000 ms.
    // Returns false once stopped.
    bool runPass() override;

private:
    // Guarded by _mapMutex: the jobs not yet ended and dropped, by job UUID,
    // and whether waits were released (no job is filed afterwards).
    std::unordered_map<std::string, std::shared_ptr<JobManager>> _jobManagers;
    bool _waitsReleased = false;
    Poco::Mutex _mapMutex;
};

}  // namespace vexa_server
