/*
 * Tests MasterManager. initialize() must read four settings before it starts anything, then run
 * four worker threads that stop() joins. A bad or missing setting must leave no worker and no
 * thread behind. getInstance() must give one object to racing threads. stop() and the destructor
 * must stop injected workers in a fixed order and wake each one from its wait. IdleWorker is put
 * into named slots through startWorker(); it logs its stop in a shared StopLog and counts how it
 * left its loop. Thread counts come from /proc/self/task, which ties these tests to Linux.
 */
#include <atomic>
#include <memory>
#include <set>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

#include <Poco/Clock.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include "master/MasterJobManager.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/MasterMonitor.h"
#include "master/MasterTaskGroupManager.h"
#include "tests/master/LogCapture.h"
#include "tests/support/ConfigKey.h"

using namespace vexa_server;

namespace {

// Records the order in which workers were told to stop, and how many of
// their waits ended only by their time-out: a stop that fails to wake a
// worker leaves it waiting out the whole wait.
struct StopLog {
    Poco::Mutex mutex;
    std::vector<std::string> names;
    // Raised by IdleWorker::runPass when waitForWork returned only after its full 60 s wait; every
    // test expects it to stay zero.
    std::atomic<int> waitsTimedOut{0};
    // Locked so that stop() calls reaching add() from more than one thread append without racing
    // on the vector.
    void add(const std::string& name) {
        Poco::Mutex::ScopedLock lock(mutex);
        names.push_back(name);
    }
};

// Waits for wake-ups until stopped, like a real worker between passes.
class IdleWorker : public MasterWorker {
public:
    // Keeps references to the log and the counter, so both must outlive this worker and the thread
    // that runs it.
    IdleWorker(const std::string& name, StopLog& log, std::atomic<int>& finished)
        : MasterWorker("MasterManagerTest", "Run idle thread", "Idle thread unexpected exception", 1),
          _name(name),
          _log(log),
          _finished(finished) {}

    // Logs the name before passing the stop on, so log.names shows the order in which
    // MasterManager called stop(), not the order in which the threads ended.
    void stop() override {
        _log.add(_name);
        MasterWorker::stop();
    }

    // Set once the thread runs its first pass.
    Poco::Event entered;

protected:
    // Signals entered, then waits; once stopped it counts the exit in _finished and returns false
    // to end the loop; after any other wake-up it returns true and waits again.
    bool runPass() override {
        entered.set();
        constexpr long kWaitMs = 60000;
        const Poco::Clock start;
        waitForWork(kWaitMs);
        // Poco::Clock::elapsed is in microseconds, so the 60000 ms wait becomes 60,000,000;
        // reaching that means nothing woke the thread before the wait ran out.
        if (start.elapsed() >= kWaitMs * 1000) ++_log.waitsTimedOut;
        if (isStopped()) {
            ++_finished;
            return false;
        }
        return true;
    }

private:
    const std::string _name;
    StopLog& _log;
    std::atomic<int>& _finished;
};

// The number of threads of this process.
int threadCount() {
    int count = 0;
    // Each thread of the process is one entry here; -1 tells the caller the directory could not be
    // read.
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return -1;
    while (const dirent* entry = ::readdir(tasks)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(tasks);
    return count;
}

// A joined thread may stay listed for a moment: the count once it equals
// expected, or the last one after two seconds.
int threadCountSettlingAt(int expected) {
    int count = threadCount();
    // At most 200 polls 10 ms apart, about two seconds in all.
    for (int i = 0; i < 200 && count != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        count = threadCount();
    }
    return count;
}

// The four settings of the master, valid.
struct MasterSettings {
    // initialize() reads these four keys; the tests build this object before any manager.
    vexa_test::ConfigKey communication{"communication.timeout", "10"};
    vexa_test::ConfigKey check{"heartbeat.check.timeout", "1"};
    vexa_test::ConfigKey heartbeat{"heartbeat.timeout", "30"};
    vexa_test::ConfigKey byteOrder{"communication.network.byte.order", "1"};
};

}  // namespace

TEST(MasterManager, InitializeStartsTheFourWorkersAndStopJoinsThem) {
    MasterSettings settings;
    // A sanitizer's runtime starts a thread of its own with the first thread
    // the process makes: let it exist before counting.
    std::thread([] {}).join();
    // Waits up to two seconds for the count to reach 1; if a runtime thread stays, before simply
    // includes it.
    const int before = threadCountSettlingAt(1);
    {
        MasterManager manager;
        manager.initialize();
        EXPECT_NE(nullptr, manager.getTaskGroupManager());
        EXPECT_NE(nullptr, manager.getJobManager());
        EXPECT_NE(nullptr, manager.getJobResultManager());
        EXPECT_NE(nullptr, manager.getMasterMonitor());
        // One thread per worker: with before at 2, the count must settle at 6 while all four run.
        EXPECT_EQ(before + 4, threadCountSettlingAt(before + 4));
        manager.stop();
        // stop() must join its threads, not just signal them: the count falls back to before.
        EXPECT_EQ(before, threadCountSettlingAt(before));
        EXPECT_TRUE(manager.getJobManager()->isStopped());
        EXPECT_TRUE(manager.getMasterMonitor()->isStopped());
    }
    // Destroying a manager that was already stopped neither starts nor leaves a thread.
    EXPECT_EQ(before, threadCountSettlingAt(before));
}

TEST(MasterManager, InitializeReadsEverySettingBeforeAnyWorkerExists) {
    struct Case {
        std::string key;
        std::string value;  // empty: the key is missing
        std::string text;
    };
    const std::vector<Case> cases = {
        {"communication.timeout", "", "Failed to initialize MasterManager. Not found: communication.timeout"},
        {"heartbeat.check.timeout", "", "Failed to initialize MasterManager. Not found: heartbeat.check.timeout"},
        {"heartbeat.timeout", "", "Failed to initialize MasterManager. Not found: heartbeat.timeout"},
        {"communication.network.byte.order", "",
         "Failed to initialize MasterManager. Not found: communication.network.byte.order"},
        {"heartbeat.timeout", "soon",
         "Failed to initialize MasterManager. Syntax error: Not a valid integer: soon (key heartbeat.timeout)"},
        {"communication.network.byte.order", "maybe",
         "Failed to initialize MasterManager. Syntax error: Cannot convert to boolean: maybe (key "
         "communication.network.byte.order)"},
    };
    for (const Case& c : cases) {
        MasterSettings settings;
        // Declared after settings, so it replaces that one key for this case; the other three stay
        // valid, and the message must name c.key alone.
        const vexa_test::ConfigKey changed =
            c.value.empty() ? vexa_test::ConfigKey::absent(c.key) : vexa_test::ConfigKey(c.key, c.value);
        // Read without settling, since no thread may have started at all.
        const int before = threadCount();
        LogCapture log("MasterManager");
        MasterManager manager;
        try {
            manager.initialize();
            // Reached only if initialize() returned without throwing.
            ADD_FAILURE() << c.key << " " << c.value << ": no failure";
        } catch (const Poco::Exception& exc) {
            EXPECT_EQ(c.text, exc.message()) << c.key;
            EXPECT_EQ(0, exc.code());
        }
        // Exactly one error line, with the same text as the exception.
        ASSERT_EQ(1u, log.lines().size()) << c.key;
        EXPECT_EQ(Poco::Message::PRIO_ERROR, log.lines()[0].priority);
        EXPECT_EQ(c.text, log.lines()[0].text);
        EXPECT_EQ(nullptr, manager.getTaskGroupManager()) << c.key;
        EXPECT_EQ(nullptr, manager.getJobManager()) << c.key;
        EXPECT_EQ(nullptr, manager.getJobResultManager()) << c.key;
        EXPECT_EQ(nullptr, manager.getMasterMonitor()) << c.key;
        // No thread was started, so the count is unchanged.
        EXPECT_EQ(before, threadCount()) << c.key;
    }
}

TEST(MasterManager, ConcurrentFirstCallsGetOneInstance) {
    constexpr int kThreads = 8;
    // One slot per caller so no two threads store to the same atomic; they are read only after
    // every join.
    std::atomic<MasterManager*> seen[kThreads];
    struct Caller : Poco::Runnable {
        std::atomic<MasterManager*>* out = nullptr;
        // Each thread races into the very first getInstance() call.
        void run() override { out->store(MasterManager::getInstance()); }
    } callers[kThreads];
    Poco::Thread threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        callers[i].out = &seen[i];
        threads[i].start(callers[i]);
    }
    for (auto& thread : threads) thread.join();

    std::set<MasterManager*> distinct;
    for (auto& pointer : seen) distinct.insert(pointer.load());
    // All eight callers saw the same pointer.
    ASSERT_EQ(1u, distinct.size());
    EXPECT_EQ(MasterManager::getInstance(), *distinct.begin());
    EXPECT_NE(nullptr, *distinct.begin());
}

TEST(MasterManager, NewManagerHasNoWorkers) {
    MasterManager manager;
    EXPECT_EQ(nullptr, manager.getMasterMonitor());
    EXPECT_EQ(nullptr, manager.getTaskGroupManager());
    EXPECT_EQ(nullptr, manager.getJobManager());
    EXPECT_EQ(nullptr, manager.getJobResultManager());
    manager.stop();  // nothing started: nothing to stop or join
}

TEST(MasterManager, StopsWorkersInOrderAndJoinsEveryThread) {
    StopLog log;
    std::atomic<int> finished{0};
    MasterManager manager;
    // Started in monitor, task group, job result, job order; the expected stop order below
    // differs, so stop() follows its own order, not the start order.
    const std::pair<MasterManager::Slot, std::string> slots[] = {{MasterManager::MONITOR_SLOT, "monitor"},
                                                                 {MasterManager::TASK_GROUP_SLOT, "task group"},
                                                                 {MasterManager::JOB_RESULT_SLOT, "job result"},
                                                                 {MasterManager::JOB_SLOT, "job"}};
    std::vector<IdleWorker*> workers;
    for (const auto& slot : slots) {
        auto worker = std::make_unique<IdleWorker>(slot.second, log, finished);
        workers.push_back(worker.get());
        // startWorker takes ownership; the raw pointers kept in workers stay valid while manager
        // holds the workers.
        manager.startWorker(slot.first, std::move(worker));
    }
    // Each thread is inside runPass before the stop, so the stop has to wake a wait that is really
    // in progress.
    for (IdleWorker* worker : workers) worker->entered.wait();

    manager.stop();

    // Joined: every thread has left its loop by the time stop() returns,
    // woken by the stop rather than by its wait's end.
    EXPECT_EQ(4, finished.load());
    EXPECT_EQ(0, log.waitsTimedOut.load());
    // Expected stop order: job, then task group, job result, monitor.
    EXPECT_EQ((std::vector<std::string>{"job", "task group", "job result", "monitor"}), log.names);

    manager.stop();  // a second stop changes nothing
    // No worker was told to stop a second time.
    EXPECT_EQ(4u, log.names.size());
}

TEST(MasterManager, DestructorStopsWhatIsRunning) {
    StopLog log;
    std::atomic<int> finished{0};
    {
        MasterManager manager;
        auto worker = std::make_unique<IdleWorker>("job", log, finished);
        // Taken before the move; the event lives in the worker, which manager owns until it is
        // destroyed.
        Poco::Event& entered = worker->entered;
        manager.startWorker(MasterManager::JOB_SLOT, std::move(worker));
        entered.wait();
    }
    // The destructor stopped the worker and woke it, rather than leaving it to wait out 60 s.
    EXPECT_EQ(1, finished.load());
    EXPECT_EQ(0, log.waitsTimedOut.load());
}

TEST(MasterManager, SlotTakesOneWorker) {
    StopLog log;
    std::atomic<int> finished{0};
    MasterManager manager;
    auto worker = std::make_unique<IdleWorker>("job", log, finished);
    Poco::Event& entered = worker->entered;
    manager.startWorker(MasterManager::JOB_SLOT, std::move(worker));
    entered.wait();
    // A filled slot refuses a second worker, which is never started or stopped, so "again" never
    // reaches the log.
    EXPECT_THROW(manager.startWorker(MasterManager::JOB_SLOT, std::make_unique<IdleWorker>("again", log, finished)),
                 Poco::Exception);
    // A null worker is refused as well, even for an empty slot.
    EXPECT_THROW(manager.startWorker(MasterManager::JOB_RESULT_SLOT, nullptr), Poco::Exception);
    manager.stop();
    EXPECT_EQ(1, finished.load());
    // Only the worker that was accepted was stopped.
    EXPECT_EQ((std::vector<std::string>{"job"}), log.names);
}
