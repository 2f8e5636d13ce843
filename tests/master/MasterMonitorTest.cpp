#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include "master/MasterMonitor.h"
#include "master/TaskGroup.h"
#include "model/Config.h"
#include "tests/master/LogCapture.h"
#include "tests/support/SampleTaskList.h"
#include "tests/support/StandInEngine.h"

using namespace vexa_server;
using vexa_test::StandInEngine;

namespace {

using Reply = StandInEngine::Reply;
using Clock = std::chrono::steady_clock;

std::shared_ptr<EngineSystemInfo> statusOf(int port, bool available = true, const std::string& message = "ready",
                                           int tasks = 0) {
    auto info = std::make_shared<EngineSystemInfo>(port, "stand-in");
    info->setIpAddress("127.0.0.1");
    info->setSystemStatus(available);
    info->setSystemMessage(message);
    info->setNumberOfTask(tasks);
    return info;
}

class MasterMonitorTest : public ::testing::Test {
protected:
    // Lowest device major that counts as available: in DeviceMajorDecidesAvailability, majors 7
    // and 6 are available and 5 is not.
    void SetUp() override { Config::fallback().setInt("device.major", 6); }

    // heartbeat check 1 s, communication 1 s, heartbeat 10 s, network order.
    MasterMonitor monitor{1, 1, 10, 1};
};

}  // namespace

TEST_F(MasterMonitorTest, RegistersEachAddressAndPortOnce) {
    StandInEngine a(true), b(true);
    // Two rounds: the repeated uploads must reuse the known records and send no new device query.
    for (int round = 0; round < 2; ++round) {
        monitor.updateEngineStatus(statusOf(a.port()));
        monitor.updateEngineStatus(statusOf(b.port()));
    }
    auto engineA = monitor.getEngine("127.0.0.1", a.port());
    auto engineB = monitor.getEngine("127.0.0.1", b.port());
    ASSERT_TRUE(engineA);
    ASSERT_TRUE(engineB);
    EXPECT_NE(engineA, engineB);
    // Records are looked up by address and port together; a known port at another address finds
    // nothing.
    EXPECT_FALSE(monitor.getEngine("127.0.0.2", a.port()));
    EXPECT_EQ(1u, a.count("/binary/device"));
    EXPECT_EQ(1u, b.count("/binary/device"));
    // Registration order is the rotation order.
    EXPECT_EQ(engineA, monitor.getNextAvailableEngine());
    EXPECT_EQ(engineB, monitor.getNextAvailableEngine());
    // After the last engine the rotation starts again at the first.
    EXPECT_EQ(engineA, monitor.getNextAvailableEngine());
}

TEST_F(MasterMonitorTest, DeviceMajorDecidesAvailability) {
    struct Case {
        int major;
        bool available;
        const char* systemStatus;
    };
    for (const Case& c : std::vector<Case>{{7, true, "Success"}, {6, true, "Success"},
                                           {5, false, "Some engines are not available"}}) {
        // A new monitor and engine for each case, so no record carries over between majors.
        MasterMonitor fresh(1, 1, 10, 1);
        StandInEngine engine(true);
        engine.setDeviceMajor(c.major);
        // The first upload registers the engine and queries its device; its message and task count
        // of 3 must not be applied.
        fresh.updateEngineStatus(statusOf(engine.port(), true, "first upload", 3));
        auto record = fresh.getEngine("127.0.0.1", engine.port());
        ASSERT_TRUE(record);
        EXPECT_EQ(c.available, record->isAvailable()) << c.major;
        // The first upload registers; its own fields are not applied.
        EXPECT_EQ("", record->getEngineMessage());
        EXPECT_EQ(0, record->getNumberOfTask());
        ASSERT_EQ(1u, fresh.getDeviceList()->getDeviceList().size());
        EXPECT_EQ(c.major, fresh.getDevice("127.0.0.1", engine.port())->getMajor());
        auto system = fresh.getSystemInfo();
        EXPECT_EQ("0.3.1", system->getSystemVersion());
        // A single engine with too low a major turns the system status into the failure text.
        EXPECT_EQ(c.systemStatus, system->getSystemStatus()) << c.major;
        ASSERT_EQ(1u, system->getMasterEngineInfoList().size());
        EXPECT_EQ(c.available, system->getMasterEngineInfoList()[0]->getEngineStatus());

        // A later upload applies only with a sufficient device.
        fresh.updateEngineStatus(statusOf(engine.port(), true, "second upload", 4));
        EXPECT_EQ(c.available, record->isAvailable());
        // With major 5 the engine stays unavailable, and the second upload's fields are dropped as
        // well.
        EXPECT_EQ(c.available ? "second upload" : "", record->getEngineMessage());
        EXPECT_EQ(c.available ? 4 : 0, record->getNumberOfTask());
    }
}

TEST_F(MasterMonitorTest, EngineWithoutDeviceIsListedNowhere) {
    StandInEngine engine(true);
    const int port = engine.port();
    // The port is closed before the first upload, so the device query fails and the record gets no
    // device.
    engine.stop();
    monitor.updateEngineStatus(statusOf(port));
    auto record = monitor.getEngine("127.0.0.1", port);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isAvailable());
    EXPECT_FALSE(record->getDevice());
    EXPECT_FALSE(monitor.getDevice("127.0.0.1", port));
    // An engine with no device is missing from both the device list and the system info, and the
    // status still reads "Success".
    EXPECT_TRUE(monitor.getDeviceList()->getDeviceList().empty());
    auto system = monitor.getSystemInfo();
    EXPECT_EQ("Success", system->getSystemStatus());
    EXPECT_TRUE(system->getMasterEngineInfoList().empty());
    // A repeat upload does not make it available, so the rotation has nothing to return.
    monitor.updateEngineStatus(statusOf(port));
    EXPECT_FALSE(record->isAvailable());
    EXPECT_FALSE(monitor.getNextAvailableEngine());
}

// An engine that had no device to report at its first upload is asked again
// on a later upload, but not more often than the heartbeat check interval.
TEST_F(MasterMonitorTest, SlowStartingEngineIsAskedAgainLater) {
    StandInEngine engine(true);
    engine.setDeviceReply(Reply::NoEntity);
    monitor.updateEngineStatus(statusOf(engine.port()));
    auto record = monitor.getEngine("127.0.0.1", engine.port());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isAvailable());

    engine.setDeviceReply(Reply::Ok);
    monitor.updateEngineStatus(statusOf(engine.port()));
    // This upload came within 1 s of the first query: no new query is sent, and the engine stays
    // unavailable although it would now answer.
    EXPECT_EQ(1u, engine.count("/binary/device"));
    EXPECT_FALSE(record->isAvailable());

    // Past the 1 s heartbeat check interval, the next upload queries again; now that a device is
    // found, its own message and task count are applied.
    Poco::Thread::sleep(1100);
    monitor.updateEngineStatus(statusOf(engine.port(), true, "up now", 2));
    EXPECT_EQ(2u, engine.count("/binary/device"));
    EXPECT_TRUE(record->isAvailable());
    EXPECT_EQ("up now", record->getEngineMessage());
    EXPECT_EQ(2, record->getNumberOfTask());
}

TEST_F(MasterMonitorTest, LostHeartbeatDisablesUntilNextUpload) {
    // Heartbeat time-out of 1 s, so a short sleep is enough to make the engine silent.
    MasterMonitor quick(1, 1, 1, 1);
    StandInEngine engine(true);
    LogCapture log("MasterEngine");
    quick.updateEngineStatus(statusOf(engine.port()));
    auto record = quick.getEngine("127.0.0.1", engine.port());
    // Checked at once after the upload: less than 1 s of silence keeps the engine available.
    quick.checkEngines();
    EXPECT_TRUE(record->isAvailable());

    // After 1.1 s of silence the check disables the engine and logs one error.
    Poco::Thread::sleep(1100);
    quick.checkEngines();
    EXPECT_FALSE(record->isAvailable());
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR,
                           "Engine heartbeat timeout. Engine IpAddress: 127.0.0.1 port: " +
                               std::to_string(engine.port()) + " has been disabled"));
    quick.checkEngines();  // an unavailable engine is not tested again
    // Still one log line: the second check skipped the engine that was already disabled.
    EXPECT_EQ(1u, log.lines().size());

    // A new upload marked available restores the engine, and one marked unavailable disables it
    // again.
    quick.updateEngineStatus(statusOf(engine.port(), true));
    EXPECT_TRUE(record->isAvailable());
    quick.updateEngineStatus(statusOf(engine.port(), false));
    EXPECT_FALSE(record->isAvailable());
}

// Silence is measured on the monotonic clock, from the last heartbeat up to
// the check's "now"; the time-out here is 10 s.
TEST_F(MasterMonitorTest, HeartbeatSilenceIsMeasuredOnTheMonotonicClock) {
    StandInEngine engine(true);
    monitor.updateEngineStatus(statusOf(engine.port()));
    auto record = monitor.getEngine("127.0.0.1", engine.port());
    ASSERT_TRUE(record);
    // Taken after the upload, so each checked time is at least the stated silence past the last
    // heartbeat.
    const Poco::Clock afterHeartbeat;
    const struct {
        int seconds;
        bool available;
    } checks[] = {{0, true}, {8, true}, {10, false}};
    for (const auto& check : checks) {
        // ClockDiff is in microseconds: 8 s is 8,000,000 and keeps the engine; 10 s or a little
        // more disables it.
        record->checkHeartbeat(afterHeartbeat + Poco::Clock::ClockDiff(check.seconds) * 1000000);
        EXPECT_EQ(check.available, record->isAvailable()) << check.seconds << " s of silence";
    }
}

TEST_F(MasterMonitorTest, RotationSkipsUnavailableEngines) {
    StandInEngine e0(true), e1(true), e2(true);
    for (auto* e : {&e0, &e1, &e2}) monitor.updateEngineStatus(statusOf(e->port()));
    auto r0 = monitor.getEngine("127.0.0.1", e0.port());
    auto r1 = monitor.getEngine("127.0.0.1", e1.port());
    auto r2 = monitor.getEngine("127.0.0.1", e2.port());
    std::vector<std::shared_ptr<MasterEngine>> all;
    // Four picks over three engines: the fourth wraps back to r0.
    for (int i = 0; i < 4; ++i) all.push_back(monitor.getNextAvailableEngine());
    EXPECT_EQ((std::vector<std::shared_ptr<MasterEngine>>{r0, r1, r2, r0}), all);

    monitor.updateEngineStatus(statusOf(e1.port(), false));
    std::vector<std::shared_ptr<MasterEngine>> some;
    for (int i = 0; i < 4; ++i) some.push_back(monitor.getNextAvailableEngine());
    // After r0 the next in turn would be r1, which is now unavailable, so r2 comes first; then the
    // two left take turns.
    EXPECT_EQ((std::vector<std::shared_ptr<MasterEngine>>{r2, r0, r2, r0}), some);
    EXPECT_TRUE(monitor.hasAvailableEngine());

    monitor.updateEngineStatus(statusOf(e0.port(), false));
    monitor.updateEngineStatus(statusOf(e2.port(), false));
    // With every engine unavailable there is nothing to pick, and hasAvailableEngine agrees.
    EXPECT_FALSE(monitor.getNextAvailableEngine());
    EXPECT_FALSE(monitor.hasAvailableEngine());
}

TEST_F(MasterMonitorTest, EmptyRegistry) {
    EXPECT_FALSE(monitor.getNextAvailableEngine());
    EXPECT_FALSE(monitor.hasAvailableEngine());
    EXPECT_TRUE(monitor.getDeviceList()->getDeviceList().empty());
    auto system = monitor.getSystemInfo();
    EXPECT_EQ("Success", system->getSystemStatus());
    EXPECT_TRUE(system->getMasterEngineInfoList().empty());
    // Both walk over no engines and must not throw.
    EXPECT_NO_THROW(monitor.checkEngines());
    EXPECT_NO_THROW(monitor.cleanModules());
}

TEST_F(MasterMonitorTest, ClearRequestsReachOnlyAvailableEngines) {
    StandInEngine ok(true), old(true), failing(true);
    // Major 5 is below the configured 6, so old is unavailable and is never sent a clear request.
    old.setDeviceMajor(5);
    failing.setClearReply(Reply::Error);
    for (auto* e : {&ok, &old, &failing}) monitor.updateEngineStatus(statusOf(e->port()));
    LogCapture log("MasterEngine");
    monitor.cleanModules();
    EXPECT_EQ(1u, ok.count("/binary/clear_module"));
    EXPECT_EQ(0u, old.count("/binary/clear_module"));
    // The failing engine still gets its one request; the error reply is only logged.
    EXPECT_EQ(1u, failing.count("/binary/clear_module"));
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR,
                           "Failed clean module request. Engine IpAddress: 127.0.0.1 port: " +
                               std::to_string(failing.port()) +
                               " Exception: Failed clean module request. Error: stand-in failure"));
    // A failed clear request leaves the engine available.
    EXPECT_TRUE(monitor.getEngine("127.0.0.1", failing.port())->isAvailable());
}

TEST_F(MasterMonitorTest, RecordsThatCannotBeMadeAreNotRegistered) {
    // Port 0, a negative port and one above 65535 cannot make a record: updateEngineStatus throws
    // and registers nothing.
    for (int port : {0, -1, 65536 + 4464}) {
        EXPECT_THROW(monitor.updateEngineStatus(statusOf(port)), Poco::Exception) << port;
        EXPECT_FALSE(monitor.getEngine("127.0.0.1", port));
    }
    // The port above the range, less 65536, is not registered either.
    EXPECT_FALSE(monitor.getEngine("127.0.0.1", 4464));
    // A null status is refused with an exception.
    EXPECT_THROW(monitor.updateEngineStatus(nullptr), Poco::Exception);

    StandInEngine engine(true);
    // Without device.major no record can be made: the upload throws NotFoundException and
    // registers nothing; once the key is back, the same engine registers.
    Config::fallback().remove("device.major");
    EXPECT_THROW(monitor.updateEngineStatus(statusOf(engine.port())), Poco::NotFoundException);
    EXPECT_FALSE(monitor.getEngine("127.0.0.1", engine.port()));
    Config::fallback().setInt("device.major", 6);
    monitor.updateEngineStatus(statusOf(engine.port()));
    EXPECT_TRUE(monitor.getEngine("127.0.0.1", engine.port())->isAvailable());
}

// A new engine whose device query hangs holds up no other engine's report;
// its own registration ends at the query's deadline, unavailable.
TEST_F(MasterMonitorTest, HangingNewEngineHoldsOthersOnlyUntilItsDeadline) {
    StandInEngine known(true), hanging(true);
    hanging.setDeviceReply(Reply::Hang);
    monitor.updateEngineStatus(statusOf(known.port(), true, "before"));

    class Register : public Poco::Runnable {
    public:
        Register(MasterMonitor& m, int port) : _m(m), _port(port) {}
        void run() override { _m.updateEngineStatus(statusOf(_port)); }

    private:
        MasterMonitor& _m;
        const int _port;
    } registerHanging(monitor, hanging.port());
    Poco::Thread thread;
    thread.start(registerHanging);
    // Waits until the hanging engine has its device query, so the registration thread is stuck in
    // it.
    ASSERT_TRUE(hanging.waitForRequests(1, 5000));
    // Must not wait for that hanging query: the known engine's report goes through at once.
    monitor.updateEngineStatus(statusOf(known.port(), true, "after"));
    // The join returns when the query reaches the 1 s communication time-out, since releaseHung
    // comes only afterwards.
    thread.join();
    hanging.releaseHung();

    EXPECT_EQ("after", monitor.getEngine("127.0.0.1", known.port())->getEngineMessage());
    EXPECT_TRUE(monitor.getEngine("127.0.0.1", known.port())->isAvailable());
    // The registration that timed out leaves the engine recorded but unavailable.
    EXPECT_FALSE(monitor.getEngine("127.0.0.1", hanging.port())->isAvailable());
}

TEST_F(MasterMonitorTest, WatchdogThreadDisablesSilentEngines) {
    LogCapture log("MasterMonitor");
    MasterMonitor watched(1, 1, 1, 1);
    StandInEngine engine(true);
    watched.updateEngineStatus(statusOf(engine.port()));
    auto record = watched.getEngine("127.0.0.1", engine.port());
    ASSERT_TRUE(record->isAvailable());
    Poco::Thread thread;
    // The monitor runs as a Runnable on a thread of its own.
    thread.start(watched);
    // Polls for up to 5 s until the monitor's own thread disables the engine, which has been
    // silent past its 1 s time-out.
    for (int i = 0; i < 100 && record->isAvailable(); ++i) Poco::Thread::sleep(50);
    // stop() ends the monitor's loop, so the join returns.
    watched.stop();
    thread.join();
    EXPECT_FALSE(record->isAvailable());
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_INFORMATION, "Run engines status monitor thread"));
}

TEST_F(MasterMonitorTest, TimeoutsBelowOneSecondAreRaisedWithAWarning) {
    LogCapture log("MasterMonitor");
    // Heartbeat check 0 and communication -3 are each raised with one warning; the heartbeat 10 is
    // left as given.
    MasterMonitor raised(0, -3, 10, 1);
    int warnings = 0;
    for (const auto& line : log.lines()) warnings += line.priority == Poco::Message::PRIO_WARNING ? 1 : 0;
    EXPECT_EQ(2, warnings);
    // A communication time-out of 1 second still bounds a silent engine.
    StandInEngine engine(true);
    engine.setDeviceReply(Reply::Hang);
    // Returns because the device query is cut off by the raised communication time-out; the engine
    // stays unavailable.
    raised.updateEngineStatus(statusOf(engine.port()));
    EXPECT_FALSE(raised.getEngine("127.0.0.1", engine.port())->isAvailable());
    engine.releaseHung();
}

TEST_F(MasterMonitorTest, UploadMarksTheGroupOnlyWhenTheEngineTookIt) {
    struct Case {
        const char* name;
        Reply upload;
        bool available;
        int state;
        std::size_t requests;
        bool logged;
    };
    // Only an Ok reply from an available engine moves the group to state 2; an error reply is
    // logged and leaves the engine available; an unavailable engine gets no request at all.
    const std::vector<Case> cases = {
        {"taken", Reply::Ok, true, 2, 1, false},
        {"error reply", Reply::Error, true, 1, 1, true},
        {"unavailable engine", Reply::Ok, false, 1, 0, false},
    };
    for (const auto& c : cases) {
        MasterMonitor fresh(1, 1, 10, 1);
        StandInEngine engine(true);
        engine.setUploadReply(c.upload);
        fresh.updateEngineStatus(statusOf(engine.port()));
        // The second upload applies c.available, since the first one only registers the engine.
        fresh.updateEngineStatus(statusOf(engine.port(), c.available));
        auto record = fresh.getEngine("127.0.0.1", engine.port());
        // Group id 8 appears in the expected log text below.
        auto group = std::make_shared<TaskGroup>(vexa_test::makeSampleTaskList(8, 2));
        LogCapture log("MasterEngine");
        record->uploadTaskGroup(group);
        EXPECT_EQ(c.state, group->getState()) << c.name;
        EXPECT_EQ(c.requests, engine.count("/binary/upload_task_list")) << c.name;
        EXPECT_EQ(c.available, record->isAvailable()) << c.name;
        EXPECT_EQ(c.logged ? 1 : 0,
                  log.count(Poco::Message::PRIO_ERROR,
                            "Failed to check engine status. Job name: sample job uuid: sample-uuid group id: 8 "
                            "IpAddress: 127.0.0.1 port : " +
                                std::to_string(engine.port()) +
                                " Exception: Failed to upload task list request. Error: stand-in failure"))
            << c.name;
    }
}

// Once the stop has begun (refuseEngineRequests, or the monitor's own stop),
// nothing is sent to any engine, also not to one registered afterwards; each
// request not sent is logged as failed and changes no record, also the clear
// request of an engine whose heartbeat lapsed after the stop began.
TEST_F(MasterMonitorTest, OnceEngineRequestsAreRefusedNoEngineIsAskedAnything) {
    const struct {
        const char* name;
        void (*refuse)(MasterMonitor&);
    } cases[] = {
        {"refused", [](MasterMonitor& m) { m.refuseEngineRequests(); }},
        {"stopped", [](MasterMonitor& m) { m.stop(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MasterMonitor fresh(1, 1, 10, 1);
        StandInEngine ready(true), starting(true), late(true), lapsing(true);
        starting.setDeviceReply(Reply::NoEntity);
        fresh.updateEngineStatus(statusOf(ready.port()));
        fresh.updateEngineStatus(statusOf(starting.port()));
        fresh.updateEngineStatus(statusOf(lapsing.port()));
        // Waits past the 1 s retry interval, so starting's next upload would query its device
        // again if requests were allowed.
        Poco::Thread::sleep(1100);  // the retry interval of the device query
        EXPECT_FALSE(fresh.refusesEngineRequests());

        LogCapture log("MasterEngine");
        // From here on, every request to any engine must be refused.
        c.refuse(fresh);
        EXPECT_TRUE(fresh.refusesEngineRequests());
        starting.setDeviceReply(Reply::Ok);
        // These would retry starting's device query and make late's first query; both must be
        // refused.
        fresh.updateEngineStatus(statusOf(starting.port()));
        fresh.updateEngineStatus(statusOf(late.port()));
        // Silent past the heartbeat time-out (10 s) since the stop began.
        fresh.getEngine("127.0.0.1", lapsing.port())->checkHeartbeat(Poco::Clock() + Poco::Clock::ClockDiff(11) * 1000000);
        EXPECT_FALSE(fresh.getEngine("127.0.0.1", lapsing.port())->isAvailable());
        fresh.cleanModules();
        auto group = std::make_shared<TaskGroup>(vexa_test::makeSampleTaskList(8, 2));
        fresh.getEngine("127.0.0.1", ready.port())->uploadTaskGroup(group);

        // Only the device queries made before.
        EXPECT_EQ(1u, ready.requests().size());
        EXPECT_EQ(1u, starting.requests().size());
        EXPECT_EQ(0u, late.requests().size());
        EXPECT_EQ(1u, lapsing.requests().size());
        // The refused upload leaves the group in its starting state.
        EXPECT_EQ(1, group->getState());
        EXPECT_TRUE(fresh.getEngine("127.0.0.1", ready.port())->isAvailable());
        EXPECT_TRUE(fresh.getDevice("127.0.0.1", ready.port()));
        // Both are registered, but with no device and unavailable, because their queries were
        // never sent.
        for (const StandInEngine* unknown : {&starting, &late}) {
            EXPECT_FALSE(fresh.getEngine("127.0.0.1", unknown->port())->isAvailable());
            EXPECT_FALSE(fresh.getDevice("127.0.0.1", unknown->port()));
        }
        const std::string refused = " Request not sent: the server is stopping";
        const auto address = [](const StandInEngine& e) {
            return "IpAddress: 127.0.0.1 port: " + std::to_string(e.port());
        };
        const struct {
            const char* request;
            std::string line;
        } lines[] = {
            {"retried device query", "Failed to check engine status. Engine " + address(starting) + refused},
            {"first device query", "Failed to check engine status. Engine " + address(late) + refused},
            {"clear request", "Failed clean module request. Engine " + address(ready) + refused},
            {"clear request of the lapsed engine", "Failed clean module request. Engine " + address(lapsing) + refused},
            {"upload", "Failed to check engine status. Job name: sample job uuid: sample-uuid group id: 8 "
                       "IpAddress: 127.0.0.1 port : " + std::to_string(ready.port()) + refused},
        };
        for (const auto& line : lines) {
            EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR, line.line)) << line.request;
        }
        // Engines that were not available when the stop began would not have
        // been asked either way.
        for (const StandInEngine* off : {&starting, &late}) {
            EXPECT_EQ(0, log.count(Poco::Message::PRIO_ERROR, "Failed clean module request. Engine " + address(*off) + refused));
        }
    }
}

// An engine whose task list upload hangs, beside two that answer; the upload
// runs on a thread of its own until its deadline or until released.
class UploadInFlight : public MasterMonitorTest {
protected:
    void SetUp() override {
        // The base SetUp runs first so that device.major is set before the engines register.
        MasterMonitorTest::SetUp();
        hanging.setUploadReply(Reply::Hang);
        for (auto* e : {&hanging, &first, &second}) registry.updateEngineStatus(statusOf(e->port()));
        stuck = registry.getEngine("127.0.0.1", hanging.port());
        free1 = registry.getEngine("127.0.0.1", first.port());
        free2 = registry.getEngine("127.0.0.1", second.port());
        // The upload runs on its own thread so SetUp can return while it hangs.
        upload = std::thread(
            [this] { stuck->uploadTaskGroup(std::make_shared<TaskGroup>(vexa_test::makeSampleTaskList(8, 2))); });
        ASSERT_TRUE(hanging.waitForRequests(2, 5000));  // device query, then the upload
        // Start of the window in which uploadStillHangs() returns true.
        uploadSeen = Clock::now();
    }

    void TearDown() override {
        // Released before the join; otherwise the join would wait until the 5 s deadline.
        hanging.releaseHung();
        if (upload.joinable()) upload.join();
    }

    // Whether the upload is certainly still in flight: a second short of its
    // deadline after it was seen arriving.
    bool uploadStillHangs() const { return Clock::now() - uploadSeen < std::chrono::seconds(kDeadline - 1); }

    static constexpr int kDeadline = 5;
    StandInEngine hanging{true}, first{true}, second{true};
    // The communication time-out of kDeadline seconds is what ends the hanging upload.
    MasterMonitor registry{1, kDeadline, 10, 1};
    std::shared_ptr<MasterEngine> stuck, free1, free2;
    std::thread upload;
    Clock::time_point uploadSeen;
};

TEST_F(UploadInFlight, NoOtherOperationWaitsForIt) {
    const struct {
        const char* name;
        std::function<void()> run;
    } cases[] = {
        {"heartbeat check", [&] { registry.checkEngines(); }},
        {"report of the engine itself",
         [&] { registry.updateEngineStatus(statusOf(hanging.port(), true, "still here", 1)); }},
        {"report of another engine", [&] { registry.updateEngineStatus(statusOf(first.port(), true, "idle")); }},
        {"system information", [&] { EXPECT_EQ(3u, registry.getSystemInfo()->getMasterEngineInfoList().size()); }},
        {"device list", [&] { EXPECT_EQ(3u, registry.getDeviceList()->getDeviceList().size()); }},
        {"device", [&] { EXPECT_TRUE(registry.getDevice("127.0.0.1", hanging.port())); }},
    };
    for (const auto& c : cases) {
        // Each operation must return while the upload is still in flight; if the check fails, it
        // waited for that engine's request.
        c.run();
        EXPECT_TRUE(uploadStillHangs()) << c.name << " waited for the upload";
    }
    // The engine's own report was applied in full while its upload was still in flight.
    EXPECT_EQ("still here", stuck->getEngineMessage());
    EXPECT_EQ(1, stuck->getNumberOfTask());
}

// Requests that wait for the upload in flight when the stop begins are not
// sent once it ends, and leave the engine's record as it was.
TEST_F(UploadInFlight, RequestsWaitingForItWhenTheStopBeginsAreNeverSent) {
    LogCapture log("MasterEngine");
    auto group = std::make_shared<TaskGroup>(vexa_test::makeSampleTaskList(9, 2));
    std::vector<std::thread> waiting;
    // These three all wait behind the hanging upload to the same engine.
    waiting.emplace_back([&] { stuck->uploadTaskGroup(group); });
    waiting.emplace_back([&] { stuck->cleanModule(); });
    waiting.emplace_back([&] { stuck->checkEngineStatus(); });
    // Time for all three to reach the engine's request mutex; one that gets
    // there only after the refusal is refused all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(uploadStillHangs());
    // The refusal comes before the release, so each waiting request finds it once the upload ends.
    registry.refuseEngineRequests();
    hanging.releaseHung();
    for (std::thread& thread : waiting) thread.join();

    // Only the upload from SetUp reached the engine; the one device query is the one made at
    // registration.
    EXPECT_EQ(1u, hanging.count("/binary/upload_task_list"));
    EXPECT_EQ(0u, hanging.count("/binary/clear_module"));
    EXPECT_EQ(1u, hanging.count("/binary/device"));
    // The refused group keeps its starting state.
    EXPECT_EQ(1, group->getState());
    // A refused request leaves the record as it was: still available and still with its device.
    EXPECT_TRUE(stuck->isAvailable());
    EXPECT_TRUE(stuck->getDevice());
    const std::string refused = " Request not sent: the server is stopping";
    const std::string address = "IpAddress: 127.0.0.1 port: " + std::to_string(hanging.port());
    const struct {
        const char* request;
        std::string line;
    } lines[] = {
        {"upload", "Failed to check engine status. Job name: sample job uuid: sample-uuid group id: 9 "
                   "IpAddress: 127.0.0.1 port : " + std::to_string(hanging.port()) + refused},
        {"clear request", "Failed clean module request. Engine " + address + refused},
        {"device query", "Failed to check engine status. Engine " + address + refused},
    };
    for (const auto& line : lines) {
        EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR, line.line)) << line.request;
    }
}

TEST_F(UploadInFlight, EngineChoicePassesOverItWhileAnotherIsFree) {
    using Engines = std::vector<std::shared_ptr<MasterEngine>>;
    // busy, one and two are the ports of stuck, free1 and free2.
    const int busy = hanging.port(), one = first.port(), two = second.port();
    // In order: the rotation goes on from where the previous case left it.
    const struct {
        const char* name;
        Engines passOver;
        std::vector<int> chosen;  // ports
    } cases[] = {
        {"free engines take turns", {}, {one, two, one, two}},
        {"an untried engine before tried ones, busy or not", {free1, free2}, {busy, busy}},
        {"all tried: the free ones first", {stuck, free1, free2}, {one, two, one}},
    };
    for (const auto& c : cases) {
        std::vector<int> chosen;
        for (std::size_t i = 0; i < c.chosen.size(); ++i) {
            // passOver lists the engines already tried: untried engines come before tried ones,
            // and among those the free ones before the busy one.
            chosen.push_back(registry.getNextAvailableEngine(c.passOver)->getPort());
        }
        EXPECT_EQ(c.chosen, chosen) << c.name;
    }

    // With no free engine left, the busy one is taken.
    registry.updateEngineStatus(statusOf(one, false));
    registry.updateEngineStatus(statusOf(two, false));
    EXPECT_EQ(stuck, registry.getNextAvailableEngine());
    EXPECT_TRUE(uploadStillHangs());
}

// An engine registered without a device whose later device queries never
// answer: each hangs until the communication time-out (2 s), longer than the
// retry interval (the heartbeat check time-out, 1 s).
TEST_F(MasterMonitorTest, ASilentDeviceQueryHoldsUpNothingAndIsAskedOnceAtATime) {
    // Communication time-out of 2 s, longer than the 1 s retry interval.
    MasterMonitor registry(1, 2, 10, 1);
    StandInEngine silent(true), healthy(true);
    silent.setDeviceReply(Reply::NoEntity);
    registry.updateEngineStatus(statusOf(silent.port()));
    registry.updateEngineStatus(statusOf(healthy.port()));
    auto record = registry.getEngine("127.0.0.1", silent.port());
    silent.setDeviceReply(Reply::Hang);
    Poco::Thread::sleep(1100);  // the retry interval after the first query

    // This report sends the second device query, which hangs until its 2 s time-out on its own
    // thread.
    std::thread report([&] { registry.updateEngineStatus(statusOf(silent.port())); });
    // Two requests: the registration query and this retry.
    ASSERT_TRUE(silent.waitForRequests(2, 5000));
    const Clock::time_point querySeen = Clock::now();
    // Past the retry interval, but a query is still running: no second query may be sent, and this
    // call must not wait.
    registry.updateEngineStatus(statusOf(silent.port(), true, "again"));
    registry.updateEngineStatus(statusOf(healthy.port(), true, "healthy"));
    registry.checkEngines();
    EXPECT_EQ(1u, registry.getDeviceList()->getDeviceList().size());
    EXPECT_EQ(1u, registry.getSystemInfo()->getMasterEngineInfoList().size());
    EXPECT_EQ(registry.getEngine("127.0.0.1", healthy.port()), registry.getNextAvailableEngine());
    // A second short of the query's deadline.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - querySeen);
    // Everything above must finish in under 1 s, well inside the query's 2 s deadline.
    EXPECT_LT(took.count(), 1000) << "the other operations waited " << took.count() << " ms for the query";
    EXPECT_EQ(2u, silent.count("/binary/device")) << "a second query while one runs";
    report.join();
    // The query that timed out leaves the engine unavailable.
    EXPECT_FALSE(record->isAvailable());

    // The interval counts from the end of the query, not from its start.
    registry.updateEngineStatus(statusOf(silent.port()));
    EXPECT_EQ(2u, silent.count("/binary/device"));
    silent.setDeviceReply(Reply::Ok);
    Poco::Thread::sleep(1100);
    registry.updateEngineStatus(statusOf(silent.port(), true, "up now"));
    // A full interval after the last query's end, a new query is sent, finds the device and
    // applies the upload's fields.
    EXPECT_EQ(3u, silent.count("/binary/device"));
    EXPECT_TRUE(record->isAvailable());
    EXPECT_EQ("up now", record->getEngineMessage());
    silent.releaseHung();
}
