/*
 * Holds the master's one manager and starts and stops its four workers, each on its own thread.
 * getInstance creates the manager on first use with double-checked locking. initialize reads the
 * configuration, then passes each worker to startWorker, which puts it in its slot and then starts
 * that slot's thread. stop asks every started worker to stop before joining any thread, and the
 * _started flags record which threads still need a join.
 */
#include "master/MasterManager.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "master/MasterJobManager.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterMonitor.h"
#include "master/MasterTaskGroupManager.h"
#include "model/Config.h"

namespace vexa_server {

std::atomic<MasterManager*> MasterManager::_instance{nullptr};

Poco::Mutex& MasterManager::instanceMutex() {
    static Poco::Mutex mutex;  // function-local: ready before any first use
    return mutex;
}

MasterManager* MasterManager::getInstance() {
    // Acquire pairs with the release store below, so a thread that sees a non-null pointer also
    // sees the fully built manager.
    MasterManager* manager = _instance.load(std::memory_order_acquire);
    if (manager == nullptr) {
        Poco::Mutex::ScopedLock lock(instanceMutex());
        // Tested again under the lock so that two threads racing past the first test cannot both
        // create a manager; relaxed is enough because the mutex orders it.
        manager = _instance.load(std::memory_order_relaxed);
        if (manager == nullptr) {
            manager = new MasterManager();  // never destroyed: handlers may run until exit
            _instance.store(manager, std::memory_order_release);
        }
    }
    return manager;
}

MasterManager::MasterManager()
    : _taskGroupThread("TaskGroupManager"),
      _monitorThread("MasterMonitor"),
      _jobManagerThread("JobManager"),
      _jobResultThread("JobResultManager"),
      _monitor(nullptr),
      _taskGroupManager(nullptr),
      _jobManager(nullptr),
      _jobResultManager(nullptr),
      _started{} {}

MasterManager::~MasterManager() {
    // A Poco::Thread must not be destroyed while it runs.
    stop();
}

void MasterManager::initialize() {
    const std::string failureText = "Failed to initialize MasterManager. ";
    std::string failure;
    try {
        // All keys are read before any worker is created, so a missing key throws while nothing is
        // running yet.
        const int communicationTimeout = Config::getInt("communication.timeout");
        const int heartbeatCheckTimeout = Config::getInt("heartbeat.check.timeout");
        const int heartbeatTimeout = Config::getInt("heartbeat.timeout");
        const bool networkByteOrder = Config::getBool("communication.network.byte.order");

        startWorker(std::make_unique<MasterTaskGroupManager>());
        startWorker(std::make_unique<MasterJobManager>());
        startWorker(std::make_unique<MasterJobResultManager>());
        startWorker(std::make_unique<MasterMonitor>(heartbeatCheckTimeout, communicationTimeout, heartbeatTimeout,
                                                    networkByteOrder ? 1 : 0));
        return;
    } catch (const Poco::Exception& exc) {
        failure = failureText + exc.displayText();
    } catch (...) {
        failure = failureText + "Unexpected exception";
    }
    // Both catch blocks fall through to here, so the failure is logged once and always rethrown as
    // a Poco::Exception.
    Poco::Logger::get("MasterManager").error(failure);
    throw Poco::Exception(failure);
}

void MasterManager::startWorker(Slot slot, std::unique_ptr<MasterWorker> worker) {
    install(slot, std::move(worker));
    start(slot);
}

void MasterManager::install(Slot slot, std::unique_ptr<MasterWorker> worker) {
    // An out-of-range slot is turned away with a Poco::Exception before _workers.at could throw
    // std::out_of_range.
    if (static_cast<int>(slot) < 0 || static_cast<int>(slot) >= SLOT_COUNT) throw Poco::Exception("Failed start master worker. Incorrect worker slot");
    if (!worker) throw Poco::Exception("Failed start master worker. Worker is empty");
    if (_workers.at(slot)) throw Poco::Exception("Failed start master worker. Worker slot is already used");
    _workers.at(slot) = std::move(worker);
}

void MasterManager::start(Slot slot) {
    try {
        threadOf(slot).start(*_workers.at(slot));
        // Set only after the thread has started, so a failed start is never joined by stop().
        _started.at(slot) = true;
    } catch (...) {
        // The slot keeps the worker, stopped, so stop() has nothing to join.
        _workers.at(slot)->stop();
        throw;
    }
}

void MasterManager::stop() {
    // The stop order of the workers; their threads are joined afterwards so
    // that each worker's stop runs before any wait.
    static const std::array<Slot, SLOT_COUNT> stopOrder = {JOB_SLOT, TASK_GROUP_SLOT, JOB_RESULT_SLOT, MONITOR_SLOT};
    for (Slot slot : stopOrder) {
        if (_started.at(slot)) _workers.at(slot)->stop();
    }
    static const std::array<Slot, SLOT_COUNT> joinOrder = {JOB_RESULT_SLOT, JOB_SLOT, MONITOR_SLOT, TASK_GROUP_SLOT};
    for (Slot slot : joinOrder) {
        // Slots never started are skipped, and clearing the flag after the join makes a second
        // stop() do nothing.
        if (_started.at(slot)) {
            threadOf(slot).join();
            _started.at(slot) = false;
        }
    }
}

Poco::Thread& MasterManager::threadOf(Slot slot) {
    switch (slot) {
        case TASK_GROUP_SLOT:
            return _taskGroupThread;
        case MONITOR_SLOT:
            return _monitorThread;
        case JOB_SLOT:
            return _jobManagerThread;
        // Only JOB_RESULT_SLOT reaches this branch, because install() rejects every slot outside
        // 0..3 before any thread is looked up.
        default:
            return _jobResultThread;
    }
}

}  // namespace vexa_server
