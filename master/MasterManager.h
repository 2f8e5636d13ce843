#pragma once

// Lock order of the master. A thread that holds a lock may take only locks that
// come after it on one of these chains, never one before it:
//
//   1. job map (MasterJobManager, held for a whole pass)
//        -> the catalogue's list mutex (DataManager) or the task-group mutex
//        -> one JobStatus or JobResult mutex
//   2. monitor mutex (MasterMonitor: the engine maps, the engine count and
//      the rotation cursor) -> one engine's state mutex
//   3. one engine's request mutex (MasterEngine: keeps that engine's HTTP
//      requests, device query, task list upload and clear request, one at a
//      time; held across each, which communication.timeout bounds)
//        -> that engine's state mutex
//   4. task-group mutex
//        -> one result-store map mutex (MasterJobResultManager: statuses or
//           results, never both at once) -> one JobStatus or JobResult mutex
//   5. result-store map mutex -> one JobStatus or JobResult mutex
//   6. job map -> one job's end mutex (JobManager) -> its JobStatus mutex
//
// An engine's request mutex is taken with no other lock of the master held:
// a placement uploads without the task-group mutex, and neither the monitor
// mutex nor any engine's state mutex is ever held during a request to an
// engine or while one is awaited. So views, engine choice, heartbeat checks
// and status reports never wait for an engine that is slow to answer.
//
// Leaf locks, held for a few instructions and never while taking another lock:
// each engine's state mutex (MasterEngine: its availability, last heartbeat,
// device, message, task count, the requests in flight, its device query in
// progress and whether it refuses requests), each worker's condition mutex
// (waking a worker only signals its condition, whatever the waker holds),
// MasterManager's instance mutex, the catalogue's list mutex (DataManager; the
// only one its reads take), the catalogue's turn mutex (DataManager: guards
// its write turn and whether it refuses changes; a wait for the turn, or for
// a database another program has locked, waits on it and ends at the stop).
// The catalogue's other locks (a ModuleCatalogue folder lock -> DataManager's
// write turn -> its list mutex, or -> ModuleLoader's mutex; DataManager and
// ModuleLoader are never held together) are held across file and database
// work, and no lock of the master is taken while one is held. Nobody holds a
// JobStatus or JobResult mutex while calling into the result store, and no
// lock is held while reply bytes go to a socket.

#include <array>
#include <atomic>
#include <memory>
#include <type_traits>

#include <Poco/Mutex.h>
#include <Poco/Thread.h>

#include "master/MasterWorker.h"

namespace vexa_server {

class MasterTaskGroupManager;
class MasterJobManager;
class MasterJobResultManager;
class MasterMonitor;

// The process-wide holder of the master's four workers and the four threads that
// run them. Request handlers and the workers reach each other only through the
// four getters.
//
// Ownership: the manager owns each worker it starts and keeps it until it is
// destroyed; a stopped worker stays in place so pointers handed out stay valid.
//
// Thread safety: getInstance() from any thread. The getters are plain reads:
// the workers are started once during start-up, before any other thread asks
// for them. initialize(), startWorker() and stop() belong to the start-up and
// shutdown code.
class MasterManager {
public:
    // The four slots, in the declared order of their threads.
    enum Slot { TASK_GROUP_SLOT = 0, MONITOR_SLOT = 1, JOB_SLOT = 2, JOB_RESULT_SLOT = 3, SLOT_COUNT = 4 };

    // The process-wide manager, created on the first call (threads constructed,
    // none started, no worker) and never destroyed.
    static MasterManager* getInstance();

    // A manager of its own with four empty slots; the process uses getInstance().
    MasterManager();

    // Stops the workers and joins their threads (see stop()).
    ~MasterManager();

    MasterManager(const MasterManager&) = delete;
    MasterManager& operator=(const MasterManager&) = delete;

    MasterMonitor* getMasterMonitor() const { return _monitor; }
    MasterTaskGroupManager* getTaskGroupManager() const { return _taskGroupManager; }
    MasterJobManager* getJobManager() const { return _jobManager; }
    MasterJobResultManager* getJobResultManager() const { return _jobResultManager; }

    // Reads "communication.timeout", "heartbeat.check.timeout" and
    // "heartbeat.timeout" (int seconds) and "communication.network.byte.order"
    // (bool), all required, before any worker exists; then creates and starts
    // the task group manager, the job manager, the job result manager and the
    // monitor, in that order. On failure logs "Failed to initialize
    // MasterManager. " and the exception's display text (or "Unexpected
    // exception") at error level on the "MasterManager" logger and throws a
    // Poco::Exception with that text; workers already started keep running
    // until stop().
    void initialize();

    // Puts one of the four worker classes into its slot, publishes it through
    // its getter and starts the slot's thread on it. Throws Poco::Exception when
    // the slot already holds a worker or the thread cannot start (the worker
    // stays in the slot, stopped, in the latter case).
    template <class W>
    W* startWorker(std::unique_ptr<W> worker);

    // Puts any worker into a slot and starts the slot's thread on it, without
    // publishing it through a getter (stand-in workers). Throws as above.
    void startWorker(Slot slot, std::unique_ptr<MasterWorker> worker);

    // Stops every started worker, in the order job manager, task group manager,
    // job result manager, monitor, then joins the threads. Idempotent. Takes no
    // lock of the master; must not run on a worker thread.
    void stop();

private:
    // Puts the worker into the empty slot; throws when the slot is taken.
    void install(Slot slot, std::unique_ptr<MasterWorker> worker);
    // Starts the slot's thread on its worker; throws when it cannot start.
    void start(Slot slot);

    // Members in declared order: the four threads, then the four workers.
    Poco::Thread _taskGroupThread;
    Poco::Thread _monitorThread;
    Poco::Thread _jobManagerThread;
    Poco::Thread _jobResultThread;

    MasterMonitor* _monitor;
    MasterTaskGroupManager* _taskGroupManager;
    MasterJobManager* _jobManager;
    MasterJobResultManager* _jobResultManager;

    // The same workers by slot, owned here, and whether the slot's thread was
    // started and not yet joined (Poco::Thread::isRunning reads a field that
    // the ending thread writes, so it is not asked from here).
    std::array<std::unique_ptr<MasterWorker>, SLOT_COUNT> _workers;
    std::array<bool, SLOT_COUNT> _started;

    // The process-wide instance: published atomically, created under
    // _instanceMutex with a second test inside the lock.
    static std::atomic<MasterManager*> _instance;
    static Poco::Mutex& instanceMutex();

    Poco::Thread& threadOf(Slot slot);
};

template <class W>
W* MasterManager::startWorker(std::unique_ptr<W> worker) {
    static_assert(std::is_base_of<MasterWorker, W>::value, "a master worker runs the common loop");
    // std::is_same does not need the worker classes to be complete here.
    constexpr Slot slot = std::is_same<W, MasterTaskGroupManager>::value ? TASK_GROUP_SLOT
                          : std::is_same<W, MasterMonitor>::value        ? MONITOR_SLOT
                          : std::is_same<W, MasterJobManager>::value     ? JOB_SLOT
                          : std::is_same<W, MasterJobResultManager>::value ? JOB_RESULT_SLOT
                                                                           : SLOT_COUNT;
    static_assert(slot != SLOT_COUNT, "only the four master workers have a getter");
    W* typed = worker.get();
    install(slot, std::unique_ptr<MasterWorker>(std::move(worker)));
    // Published before the thread starts: the started thread, and everything it
    // hands work to, may already ask for it.
    if constexpr (std::is_same<W, MasterTaskGroupManager>::value) _taskGroupManager = typed;
    if constexpr (std::is_same<W, MasterMonitor>::value) _monitor = typed;
    if constexpr (std::is_same<W, MasterJobManager>::value) _jobManager = typed;
    if constexpr (std::is_same<W, MasterJobResultManager>::value) _jobResultManager = typed;
    start(slot);
    return typed;
}

}  // namespace vexa_server
