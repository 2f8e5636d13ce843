/*
 * Carries one job through its life on the master: the constructor takes the job's share and
 * registers its result and status, process() checks modules, sizes tasks and queues task lists as
 * groups, and checkStatus() polls until the groups finish or the run-time limit passes. A failed
 * end goes through setError, which releases the share, writes the result and then the status with
 * the status value last, and wakes waitForEnd callers through the end condition. A successful end
 * in checkStatus follows the same order. fail() first removes the job's groups from the
 * dispatcher, so it is used once any group may have been queued. run() chains these calls for a
 * caller without the job manager thread.
 */
#include "master/JobManager.h"

#include <set>
#include <tuple>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/NumberFormatter.h>
#include <Poco/Thread.h>

#include "catalogue/DataManager.h"
#include "master/LengthOnlyShare.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/MasterTaskGroupManager.h"
#include "model/Settings.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/LibraryNames.h"
#include "model/Parameter.h"
#include "model/Printable.h"
#include "model/Task.h"
#include "master/TaskGroup.h"
#include "model/TaskList.h"
#include "model/Value.h"

namespace vexa_server {

// Shared by every JobManager in the process; fetch_add keeps group ids distinct even if jobs are
// grouped on different threads.
std::atomic<std::int64_t> JobManager::nextGroupId{0};

namespace {

// Execution status values written to JobResult and JobStatus: queued, running, done, failed.
constexpr int kInQueue = 0;
constexpr int kInProgress = 1;
constexpr int kSuccess = 2;
constexpr int kFailed = 3;

Poco::Logger& logger() { return Poco::Logger::get("JobManager"); }

MasterManager& master() { return *MasterManager::getInstance(); }

// Throws rather than returning null, so a master without a result store surfaces as an exception
// from the constructor.
MasterJobResultManager& resultStore() {
    MasterJobResultManager* store = master().getJobResultManager();
    if (store == nullptr) throw Poco::Exception("Failed create job manager. Master manager is not initialized");
    return *store;
}

// Looked up on each use; a missing group manager throws, which process and checkStatus turn into a
// failed job.
MasterTaskGroupManager& dispatcher() {
    MasterTaskGroupManager* groups = master().getTaskGroupManager();
    if (groups == nullptr) throw Poco::Exception("Failed run job. Master manager is not initialized");
    return *groups;
}

// The job's own limit wins when above 0: a job with maxRunTime 30 gets 30 seconds, one with 0 or
// -5 gets the setting.
int maxRunTimeOf(const Job& job) {
    const int configured = Settings::maxJobRunTime();
    return job.getMaxRunTime() > 0 ? job.getMaxRunTime() : configured;
}

}  // namespace

// Members initialise in declaration order, so the share is taken before the result and status are
// registered, and a refused share leaves the store untouched. _resultAllowance doubles readCost
// and saturates: readCost 10 gives 20, and anything above UINT64_MAX / 2 gives UINT64_MAX instead
// of wrapping.
JobManager::JobManager(const std::shared_ptr<Job>& job, std::uint64_t readCost)
    : _tasksPerDevice(Settings::tasksPerDevice()),
      _globalMemoryPerDevice(Settings::globalMemoryPerDevice()),
      _maxRunTime(maxRunTimeOf(*job)),
      _job(job),
      _resultAllowance(readCost > UINT64_MAX / 2 ? UINT64_MAX : 2 * readCost),
      _share(LengthOnlyShare::ofJob(*job)),
      _jobResult(resultStore().addJobResult(job->getSharedJobName(), job->getUuid())),
      _jobStatus(resultStore().addJobStatus(job->getSharedJobName(), job->getUuid())) {}

// Both clocks are set before any check, so even a module failure reports a start time, and
// checkStatus measures from here.
void JobManager::process() {
    _startTime.update();
    _startClock.update();
    _jobStatus->setStartTimestamp(_startTime);
    _jobStatus->setExecutionStatus(kInProgress);
    _jobResult->setExecutionStatus(kInProgress);

    // checkModules ends the job itself; nothing is queued yet, so its ends need no group removal.
    if (!checkModules()) return;
    // From here lists may already be with the dispatcher (getTaskGroup queues full ones), so
    // errors end through fail, which removes them.
    try {
        if (!groupTasks()) return;
        flushTaskLists();
    } catch (const Poco::Exception& e) {
        fail(e.displayText());
    } catch (...) {
        fail("Unexpected exception");
    }
}

bool JobManager::checkModules() {
    try {
        // Jobs often call many kernels of one module: look each module up once.
        std::set<std::tuple<std::string, std::string, int>> found;
        // A task without a kernel throws here and is reported by the catch below as an unexpected
        // exception, which leaves groupTasks a kernel for every task.
        for (const std::shared_ptr<Task>& task : _job->getTaskList()) {
            const std::shared_ptr<Kernel>& kernel = task->getKernel();
            if (!kernel) throw Poco::Exception("Failed run job. Task has no kernel");
            auto key = std::make_tuple(kernel->getModuleName(), kernel->getModuleVersion(), kernel->getModuleType());
            // The key is name, version and type together: the same name at two versions is looked
            // up twice.
            if (found.count(key) != 0) continue;
            if (!DataManager::getInstance()->getModule(kernel->getModuleName(), kernel->getModuleVersion(),
                                                       kernel->getModuleType())) {
                setError("Failed  to find module: " + quoted(kernel->getModuleName()) + " module version: " +
                         quoted(kernel->getModuleVersion()) + " module type: " +
                         Poco::NumberFormatter::format(kernel->getModuleType()));
                // The first missing module ends the job; later tasks are not checked.
                return false;
            }
            found.insert(std::move(key));
        }
    } catch (...) {
        setError("Unexpected exception");
        return false;
    }
    return true;
}

// Runs only after checkModules, so every task's kernel is non-null here.
bool JobManager::groupTasks() {
    for (const std::shared_ptr<Task>& task : _job->getTaskList()) {
        const std::shared_ptr<Kernel>& kernel = task->getKernel();
        // Kernel sizes are summed in 64 bits, so no total wraps below the limit.
        std::int64_t need = kernel->getParametersSize();
        // Collected so the globals join the list only after the task is known to fit.
        std::vector<std::shared_ptr<Value>> globals;
        for (const std::shared_ptr<Parameter>& parameter : kernel->getParameterList()) {
            const std::string& name = parameter->getGlobalValueName();
            if (name.empty()) continue;
            std::shared_ptr<Value> value = _job->getGlobalValue(name);
            if (!value) throw Poco::Exception("Failed to find global value: " + quoted(name));
            // A global named by two parameters counts once per parameter. Example: a 64-byte
            // parameter block plus globals of 1000 and 500 gives need 1564, which fails when
            // globalmemory.per.device is 1500.
            need += static_cast<std::int64_t>(value->getSize());
            globals.push_back(std::move(value));
        }
        // Checked for the task alone; list totals matter only to getTaskGroup.
        if (need > _globalMemoryPerDevice) {
            fail("Memory required to run task: " + quoted(task->getName()) + " more then allowed global memory size");
            return false;
        }
        // getTaskGroup may queue the previous full list and return a fresh one, so the task always
        // lands in a list with room.
        std::shared_ptr<TaskList> list = getTaskGroup(task, need);
        list->addTask(task, need);
        for (const std::shared_ptr<Value>& value : globals) list->addGlobalValue(value);
    }
    return true;
}

std::shared_ptr<TaskList> JobManager::getTaskGroup(const std::shared_ptr<Task>& task, std::int64_t need) {
    const int kind = taskListType(*task);
    auto open = _openTaskLists.find(kind);
    if (open != _openTaskLists.end()) {
        const std::shared_ptr<TaskList>& list = open->second;
        // Unsigned on purpose: 0 closes every list at once, a negative value never.
        bool full = list->getTaskList().size() >= static_cast<std::size_t>(_tasksPerDevice);
        // Example: a kind-2 list holding 900 bytes, a task needing 200 and a limit of 1100 gives
        // 1100 >= 1100, so the list closes even though the sum only equals the limit.
        if (kind == 2 && need + list->getGlobalMemorySize() >= _globalMemoryPerDevice) full = true;
        if (!full) return list;
        // Queued before it is dropped from _openTaskLists, so a full list is handed on exactly
        // once.
        queueTaskList(list);
        _openTaskLists.erase(open);
    }
    // Every list, even of the same kind, gets a fresh group id and copies the job's grid, block
    // and shared-memory settings.
    auto list = std::make_shared<TaskList>(nextGroupId.fetch_add(1), _job->getSharedJobName(), _job->getUuid(),
                                           _job->getGridDimX(), _job->getGridDimY(), _job->getGridDimZ(),
                                           _job->getBlockDimX(), _job->getBlockDimY(), _job->getBlockDimZ(),
                                           _job->getSharedMemory(), kind);
    _openTaskLists[kind] = list;
    return list;
}

int JobManager::taskListType(Task& task) const {
    const std::shared_ptr<Kernel>& kernel = task.getKernel();
    const int moduleType = kernel->getModuleType();
    // Sort-network and type-4 kernels always get their own lists; concurrent jobs separate types 1
    // and 2 from the rest. Example: a type-1 kernel is kind 2 with concurrentRun and kind 0
    // without.
    if ((moduleType == SYSTEM_MODULE_TYPE && kernel->getModuleName() == SORTNETWORK_LIBRARY_NAME) || moduleType == 4) return 1;
    if (_job->isConcurrentRun() && (moduleType == 1 || moduleType == 2)) return 2;
    return 0;
}

// Runs after every task is placed; the std::map walks kinds in ascending order. Clearing keeps a
// later flush from queueing a list twice.
void JobManager::flushTaskLists() {
    for (const auto& open : _openTaskLists) {
        if (!open.second->getTaskList().empty()) queueTaskList(open.second);
    }
    _openTaskLists.clear();
}

void JobManager::queueTaskList(const std::shared_ptr<TaskList>& list) {
    dispatcher().addTaskGroup(std::make_shared<TaskGroup>(list, _resultAllowance));
}

void JobManager::checkStatus() {
    try {
        const int status = _jobResult->getExecutionStatus();
        // Read from the result, so a job already ended by a timeout or an error is left alone on
        // later polls.
        if (status == kSuccess || status == kFailed) return;
        // Poco::Clock counts microseconds; the division truncates to whole seconds. Example: with
        // a limit of 600, 600.9 s gives 600 and is not yet over; 601 s fails.
        const Poco::Clock::ClockDiff elapsed = _startClock.elapsed() / 1000000;
        if (elapsed > _maxRunTime) {
            fail("Job execution time exceed max run time");
            return;
        }
        MasterTaskGroupManager& groups = dispatcher();
        // Nothing is merged while any group is still running.
        if (!groups.isJobFinished(_job->getUuid())) return;
        const bool complete = groups.collectJobResult(_job->getUuid(), _jobResult, _jobStatus, _share);
        // Groups go before the end is published: whoever sees the job ended
        // finds none of its groups left.
        groups.removeJobTaskGroups(_job->getUuid());
        // An incomplete merge fails the job just as a failed task does.
        if (!complete || _jobResult->hasFailed()) {
            setError("Some tasks execution is failed");
        } else {
            // Released before the status reads 2, per releaseShare.
            releaseShare();
            _jobResult->setExecutionStatus(kSuccess);
            _jobResult->setReady();
            _endTime.update();
            // Status last, so a reader that sees 2 also sees the end time.
            _jobStatus->setEndTimestamp(_endTime);
            _jobStatus->setExecution(_startTime, _endTime);
            _jobStatus->setExecutionStatus(kSuccess);
            _jobStatus->setReady();
            signalEnd();
        }
    } catch (const Poco::Exception& e) {
        fail(e.displayText());
    } catch (...) {
        fail("Unexpected exception");
    }
}

void JobManager::fail(const std::string& message) {
    // As above: the groups go before the end is published.
    try {
        // Removal errors are only logged, so setError still ends the job.
        dispatcher().removeJobTaskGroups(_job->getUuid());
    } catch (...) {
        logger().error("Set job error unexpected exception");
    }
    setError(message);
}

void JobManager::setError(const std::string& message) {
    // First, before any reader can see the failed status.
    releaseShare();
    try {
        const std::string text =
            "Failed run job id: " + _job->getUuid() + " job name: " + quoted(_job->getJobName()) + " error: " + message;
        _jobResult->setExecutionError(text);
        _jobResult->setExecutionStatus(kFailed);
        _jobResult->setReady();
        _endTime.update();
        // Status last, so a reader that sees 3 also sees the error and times.
        _jobStatus->setExecutionError(text);
        _jobStatus->setEndTimestamp(_endTime);
        _jobStatus->setExecution(_startTime, _endTime);
        _jobStatus->setExecutionStatus(kFailed);
        _jobStatus->setReady();
        signalEnd();
        // Logged last, after the waiters are woken.
        logger().error(printable(text));
    } catch (...) {
        logger().error("Set job error unexpected exception");
    }
}

void JobManager::releaseShare() {
    // Whoever sees the job ended may submit the next one at once.
    _share.reset();
}

void JobManager::signalEnd() {
    // A waitForEnd caller holds this mutex from its status check until tryWait releases it, so
    // taking it here means the broadcast cannot fall between the two.
    Poco::Mutex::ScopedLock lock(_endMutex);
    _ended.broadcast();
}

bool JobManager::waitForEnd(long milliseconds) {
    Poco::Mutex::ScopedLock lock(_endMutex);
    // A monotonic deadline: the wall clock may step while we wait.
    const Poco::Clock start;
    const Poco::Clock::ClockDiff limit = static_cast<Poco::Clock::ClockDiff>(milliseconds) * 1000;
    for (;;) {
        // Status is checked before _waitReleased, so a job that has ended returns true even after
        // releaseWait.
        const int status = getStatus();
        if (status == kSuccess || status == kFailed) return true;
        if (_waitReleased) return false;
        const Poco::Clock::ClockDiff left = limit - start.elapsed();
        if (left <= 0) return false;
        // Rounds the remaining microseconds up to whole milliseconds: 1500 left waits 2 ms and 1
        // left waits 1 ms, so no zero-length wait spins before the deadline. The loop recomputes
        // after every wake.
        _ended.tryWait(_endMutex, static_cast<long>((left + 999) / 1000));
    }
}

void JobManager::releaseWait() {
    Poco::Mutex::ScopedLock lock(_endMutex);
    // Stays set, so later waitForEnd calls return at once.
    _waitReleased = true;
    _ended.broadcast();
}

int JobManager::getStatus() const { return _jobStatus->getExecutionStatus(); }

// Status 0 runs process once, which leaves 1 or 3; while the status is 1, checkStatus is polled
// until it sets 2 or 3.
void JobManager::run() {
    for (;;) {
        const int status = getStatus();
        if (status == kInQueue) {
            process();
        } else if (status == kInProgress) {
            checkStatus();
            // Lets the dispatcher and result uploads take the group lock.
            Poco::Thread::yield();
        } else {
            return;
        }
    }
}

}  // namespace vexa_server
