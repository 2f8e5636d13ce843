/*
 * Tests a store of job statuses and job results keyed by uuid: each add hands out a shared object
 * and replaces any entry with that uuid, each successful get logs a delivery line, and remove
 * ignores a missing uuid. Sweeps drop ready entries whose cache time has passed, with separate
 * configurable times for statuses and results. MasterManager::startWorker runs the sweep on a
 * thread, and stop ends it and empties both maps. The last test drives the store from four threads
 * while that sweep runs.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "model/Config.h"
#include "tests/master/LogCapture.h"
#include "tests/support/ConfigKey.h"

using namespace vexa_server;
using vexa_test::ConfigKey;

namespace {

// Poco::Clock counts microseconds, so this is one second in its units.
constexpr std::int64_t kSecond = 1000000;
const auto kInfo = Poco::Message::PRIO_INFORMATION;

// Adapts a lambda to Poco::Runnable for Poco::Thread::start; each Body stays in a vector until its
// thread is joined.
class Body : public Poco::Runnable {
public:
    explicit Body(std::function<void()> f) : _f(std::move(f)) {}
    void run() override { _f(); }

private:
    std::function<void()> _f;
};

}  // namespace

TEST(MasterJobResultManager, ResultIsDeliveredOnceThenGone) {
    LogCapture log("MasterJobResultManager");
    MasterJobResultManager store;
    auto added = store.addJobResult("job", "u1");

    EXPECT_EQ(added, store.getJobResult("u1"));
    store.removeJobResult("u1");
    EXPECT_EQ(nullptr, store.getJobResult("u1"));
    store.removeJobResult("u1");  // absent: ignored
    EXPECT_EQ(nullptr, store.getJobStatus("u1"));

    // Exactly one line each for the delivery and the removal.
    EXPECT_EQ(1, log.count(kInfo, "Return job result to client. Job name: job uuid: u1"));
    EXPECT_EQ(1, log.count(kInfo, "Remote job result from result list. Job name: job uuid: u1"));
    // Misses log nothing.
    EXPECT_EQ(2u, log.lines().size());
}

TEST(MasterJobResultManager, AddingAUuidAgainReplacesTheEntry) {
    LogCapture log("MasterJobResultManager");
    MasterJobResultManager store;
    auto first = store.addJobStatus("job", "u1");
    // This is a new object under the same uuid, and the status list still holds one entry.
    auto second = store.addJobStatus("job again", "u1");
    EXPECT_NE(first, second);
    EXPECT_EQ(second, store.getJobStatus("u1"));
    EXPECT_EQ(1, log.count(kInfo, "Return job status to client. Job name: job again uuid: u1"));
    EXPECT_EQ(1u, store.getJobStatusList()->getJobStatusList().size());

    auto firstResult = store.addJobResult("job", "u1");
    auto secondResult = store.addJobResult("job", "u1");
    EXPECT_NE(firstResult, secondResult);
    EXPECT_EQ(secondResult, store.getJobResult("u1"));
}

TEST(MasterJobResultManager, StatusListHoldsTheStoredObjects) {
    MasterJobResultManager store;
    EXPECT_TRUE(store.getJobStatusList()->getJobStatusList().empty());

    auto a = store.addJobStatus("a", "ua");
    auto b = store.addJobStatus("b", "ub");
    const auto list = store.getJobStatusList()->getJobStatusList();
    ASSERT_EQ(2u, list.size());
    // The list's order is not fixed, so either order passes.
    EXPECT_TRUE((list[0] == a && list[1] == b) || (list[0] == b && list[1] == a));
}

TEST(MasterJobResultManager, SweepDropsExpiredEntriesAndKeepsTheRest) {
    LogCapture log("MasterJobResultManager");
    MasterJobResultManager store;
    // Statuses: running (never expires), ended long ago, ended just now.
    auto running = store.addJobStatus("running", "s1");
    auto old = store.addJobStatus("old", "s2");
    auto fresh = store.addJobStatus("fresh", "s3");
    old->setReady();
    // 3601 s past old's ready time is late enough for the sweep to drop old here.
    const Poco::Clock now = old->getReadyTime() + 3601 * kSecond;
    fresh->setReady();
    // fresh became ready after old, so at "now" it is under 3601 s old.
    store.removeExpiredJobStatuses(now);
    EXPECT_EQ(running, store.getJobStatus("s1"));
    EXPECT_EQ(nullptr, store.getJobStatus("s2"));
    EXPECT_EQ(fresh, store.getJobStatus("s3"));
    EXPECT_EQ(1, log.count(kInfo, "Remove job status. Job name: old uuid: s2"));

    // Results, with their own cache time of 5 seconds.
    auto pending = store.addJobResult("pending", "r1");
    auto done = store.addJobResult("done", "r2");
    done->setReady();
    // At 5 s and 999999 µs past the ready time the result stays; at 6 s it is gone.
    store.removeExpiredJobResults(done->getReadyTime() + 5 * kSecond + 999999);
    EXPECT_EQ(done, store.getJobResult("r2"));
    store.removeExpiredJobResults(done->getReadyTime() + 6 * kSecond);
    EXPECT_EQ(nullptr, store.getJobResult("r2"));
    // pending was never made ready, so no sweep removes it.
    EXPECT_EQ(pending, store.getJobResult("r1"));
    EXPECT_EQ(1, log.count(kInfo, "Remove job result. Job name: done uuid: r2"));

    // A handed-out object outlives its entry.
    EXPECT_EQ("done", done->getJobName());
}

TEST(MasterJobResultManager, ConfiguredStatusCacheTimeHolds) {
    ConfigKey key("max.jobstatus.cashe.time", "86400");
    MasterJobResultManager store;
    auto status = store.addJobStatus("job", "u");
    status->setReady();
    // Exactly 86400 s after the ready time the status stays; one second more removes it.
    store.removeExpiredJobStatuses(status->getReadyTime() + 86400 * kSecond);
    EXPECT_EQ(status, store.getJobStatus("u"));
    store.removeExpiredJobStatuses(status->getReadyTime() + 86401 * kSecond);
    EXPECT_EQ(nullptr, store.getJobStatus("u"));
}

TEST(MasterJobResultManager, SweepThreadRunsUnderTheManagerAndStops) {
    // A cache time below zero makes a ready result expire at once.
    ConfigKey key("max.jobresult.cashe.time", "-1");
    LogCapture log("MasterJobResultManager");
    MasterManager manager;
    auto owned = std::make_unique<MasterJobResultManager>();
    // The raw pointer stays usable after ownership moves into the manager.
    MasterJobResultManager* store = owned.get();
    store->addJobResult("done", "r1")->setReady();
    auto kept = store->addJobStatus("running", "s1");

    // startWorker returns the store it took, and the manager hands out that same one.
    EXPECT_EQ(store, manager.startWorker(std::move(owned)));
    EXPECT_EQ(store, manager.getJobResultManager());

    // The first pass runs as soon as the thread starts.
    const Poco::Clock start;
    // Polls every 5 ms, for at most 30 s, until the sweep logs the removal.
    while (log.count(kInfo, "Remove job result. Job name: done uuid: r1") == 0 && start.elapsed() < 30 * kSecond) {
        Poco::Thread::sleep(5);
    }
    manager.stop();

    EXPECT_EQ(1, log.count(kInfo, "Run job result manager process thread"));
    EXPECT_EQ(1, log.count(kInfo, "Remove job result. Job name: done uuid: r1"));
    EXPECT_EQ(0, log.count(Poco::Message::PRIO_ERROR, "Job result manager process thread unexpected exception"));
    // stop() empties both maps.
    EXPECT_TRUE(store->getJobStatusList()->getJobStatusList().empty());
    EXPECT_EQ(nullptr, store->getJobStatus("s1"));
    // kept was handed out before stop, so it keeps its name after the maps are emptied.
    EXPECT_EQ("running", kept->getJobName());
}

// Handlers, the job driver and the sweep use the store at once.
TEST(MasterJobResultManagerConcurrency, ManyCallersAndTheSweep) {
    // With a cache time of -1 each result expires as soon as it is ready, so the sweep removes
    // entries while the callers work.
    ConfigKey key("max.jobresult.cashe.time", "-1");
    MasterManager manager;
    MasterJobResultManager* store = manager.startWorker(std::make_unique<MasterJobResultManager>());

    constexpr int kJobs = 200;
    std::atomic<int> missing{0};
    std::vector<std::unique_ptr<Body>> bodies;
    for (int t = 0; t < 4; ++t) {
        bodies.push_back(std::make_unique<Body>([&, t] {
            for (int i = 0; i < kJobs; ++i) {
                // Each thread has its own uuids, "0-0" through "3-199", 800 jobs in all.
                const std::string uuid = std::to_string(t) + "-" + std::to_string(i);
                auto status = store->addJobStatus("job", uuid);
                auto result = store->addJobResult("job", uuid);
                status->setExecutionStatus(2);
                if (!store->getJobStatus(uuid)) ++missing;  // statuses never expire here
                store->getJobStatusList();
                result->setReady();
                // Odd i removes its result directly and even i leaves it to the sweep, so both
                // removal paths run together.
                if (i % 2) store->removeJobResult(uuid);
                store->wakeUp();
            }
        }));
    }
    std::vector<std::unique_ptr<Poco::Thread>> threads;
    for (auto& body : bodies) {
        threads.push_back(std::make_unique<Poco::Thread>());
        threads.back()->start(*body);
    }
    for (auto& thread : threads) thread->join();
    // A last sweep with no time argument runs before stop.
    store->removeExpiredJobResults();
    manager.stop();

    EXPECT_EQ(0, missing.load());
}
