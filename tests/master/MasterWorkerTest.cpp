#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include <Poco/Clock.h>
#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include "master/MasterWorker.h"
#include "tests/master/LogCapture.h"

using namespace vexa_server;

namespace {

// A worker whose pass is whatever the test gives it.
class ScriptedWorker : public MasterWorker {
public:
    using Pass = std::function<bool(ScriptedWorker&)>;

    ScriptedWorker(const std::string& loggerName, Pass pass, long failurePauseMs = 1)
        : MasterWorker(loggerName, "Run scripted thread", "Scripted thread unexpected exception", failurePauseMs),
          _pass(std::move(pass)) {}

    using MasterWorker::waitForWork;

    std::atomic<int> passes{0};

protected:
    bool runPass() override {
        ++passes;
        return _pass(*this);
    }

private:
    Pass _pass;
};

}  // namespace

TEST(MasterWorker, WakeUpBeforeTheWaitIsNotLost) {
    ScriptedWorker worker("MasterWorkerTest", [](ScriptedWorker&) { return false; });
    worker.wakeUp();
    // Would sit out the whole minute if the signal had been dropped.
    EXPECT_TRUE(worker.waitForWork(60000));
    // The wake-up is used up by the wait that saw it.
    EXPECT_FALSE(worker.waitForWork(1));
}

// A wait that only its time-out ended would take the whole minute; one
// that ended in under half of it was ended by the stop.
constexpr long kLongWaitMs = 60000;

Poco::Clock::ClockDiff timedWait(ScriptedWorker& worker) {
    const Poco::Clock start;
    worker.waitForWork(kLongWaitMs);
    return start.elapsed();
}

TEST(MasterWorker, WaitReturnsAtOnceAfterStop) {
    ScriptedWorker worker("MasterWorkerTest", [](ScriptedWorker&) { return false; });
    worker.stop();
    EXPECT_TRUE(worker.isStopped());
    EXPECT_LT(timedWait(worker), kLongWaitMs * 1000 / 2);
    // The stop's wake-up is used up now: the flag alone must end this one.
    EXPECT_LT(timedWait(worker), kLongWaitMs * 1000 / 2);
}

TEST(MasterWorker, StopEndsAWaitInProgress) {
    ScriptedWorker worker("MasterWorkerTest", [](ScriptedWorker&) { return false; });
    Poco::Event waiting;
    std::atomic<Poco::Clock::ClockDiff> waited{-1};
    std::thread waiter([&] {
        waiting.set();
        waited = timedWait(worker);
    });
    waiting.wait();
    worker.stop();  // before or during the wait: either way it must end it
    waiter.join();
    EXPECT_GE(waited.load(), 0);
    EXPECT_LT(waited.load(), kLongWaitMs * 1000 / 2);
}

TEST(MasterWorker, WakeUpFromAnotherThreadEndsAWait) {
    ScriptedWorker worker("MasterWorkerTest", [](ScriptedWorker&) { return false; });
    Poco::Event waiting;
    std::atomic<bool> woken{false};
    Poco::Thread waiter;
    std::function<void()> body = [&] {
        waiting.set();
        woken = worker.waitForWork(60000);
    };
    struct Body : Poco::Runnable {
        std::function<void()>& f;
        explicit Body(std::function<void()>& f_) : f(f_) {}
        void run() override { f(); }
    } runnable(body);
    waiter.start(runnable);
    waiting.wait();
    worker.wakeUp();  // before or during the wait: either way it must end it
    waiter.join();
    EXPECT_TRUE(woken);
}

TEST(MasterWorker, PassThatThrowsIsLoggedAndTheLoopGoesOn) {
    LogCapture log("ScriptedWorkerThrows");
    Poco::Event reached;
    ScriptedWorker worker("ScriptedWorkerThrows", [&](ScriptedWorker& self) {
        switch (self.passes.load()) {
            case 1:
                throw Poco::Exception("boom");
            case 2:
                throw std::runtime_error("boom");
            case 3:
                throw 42;
            case 4:
                reached.set();
                return true;
            default:
                self.waitForWork(60000);
                return !self.isStopped();
        }
    });
    Poco::Thread thread;
    thread.start(worker);
    reached.wait();
    worker.stop();
    thread.join();

    EXPECT_EQ(1, log.count(Poco::Message::PRIO_INFORMATION, "Run scripted thread"));
    EXPECT_EQ(3, log.count(Poco::Message::PRIO_ERROR, "Scripted thread unexpected exception"));
    EXPECT_GE(worker.passes.load(), 4);
}

TEST(MasterWorker, LoopEndsWhenAPassSaysSoOrTheFlagIsSet) {
    ScriptedWorker leaves("MasterWorkerTest", [](ScriptedWorker&) { return false; });
    leaves.run();
    EXPECT_EQ(1, leaves.passes.load());

    ScriptedWorker stopped("MasterWorkerTest", [](ScriptedWorker&) { return true; });
    stopped.stop();
    stopped.run();
    EXPECT_EQ(0, stopped.passes.load());
}
