#include <memory>
#include <string>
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
    void SetUp() override { Config::fallback().setInt("device.major", 6); }

    // heartbeat check 1 s, communication 1 s, heartbeat 10 s, network order.
    MasterMonitor monitor{1, 1, 10, 1};
};

}  // namespace

TEST_F(MasterMonitorTest, RegistersEachAddressAndPortOnce) {
    StandInEngine a(true), b(true);
    for (int round = 0; round < 2; ++round) {
        monitor.updateEngineStatus(statusOf(a.port()));
        monitor.updateEngineStatus(statusOf(b.port()));
    }
    auto engineA = monitor.getEngine("127.0.0.1", a.port());
    auto engineB = monitor.getEngine("127.0.0.1", b.port());
    ASSERT_TRUE(engineA);
    ASSERT_TRUE(engineB);
    EXPECT_NE(engineA, engineB);
    EXPECT_FALSE(monitor.getEngine("127.0.0.2", a.port()));
    EXPECT_EQ(1u, a.count("/binary/device"));
    EXPECT_EQ(1u, b.count("/binary/device"));
    // Registration order is the rotation order.
    EXPECT_EQ(engineA, monitor.getNextAvailableEngine());
    EXPECT_EQ(engineB, monitor.getNextAvailableEngine());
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
        MasterMonitor fresh(1, 1, 10, 1);
        StandInEngine engine(true);
        engine.setDeviceMajor(c.major);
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
        EXPECT_EQ(c.systemStatus, system->getSystemStatus()) << c.major;
        ASSERT_EQ(1u, system->getMasterEngineInfoList().size());
        EXPECT_EQ(c.available, system->getMasterEngineInfoList()[0]->getEngineStatus());

        // A later upload applies only with a sufficient device.
        fresh.updateEngineStatus(statusOf(engine.port(), true, "second upload", 4));
        EXPECT_EQ(c.available, record->isAvailable());
        EXPECT_EQ(c.available ? "second upload" : "", record->getEngineMessage());
        EXPECT_EQ(c.available ? 4 : 0, record->getNumberOfTask());
    }
}

TEST_F(MasterMonitorTest, EngineWithoutDeviceIsListedNowhere) {
    StandInEngine engine(true);
    const int port = engine.port();
    engine.stop();
    monitor.updateEngineStatus(statusOf(port));
    auto record = monitor.getEngine("127.0.0.1", port);
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->isAvailable());
    EXPECT_FALSE(record->getDevice());
    EXPECT_FALSE(monitor.getDevice("127.0.0.1", port));
    EXPECT_TRUE(monitor.getDeviceList()->getDeviceList().empty());
    auto system = monitor.getSystemInfo();
    EXPECT_EQ("Success", system->getSystemStatus());
    EXPECT_TRUE(system->getMasterEngineInfoList().empty());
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
    EXPECT_EQ(1u, engine.count("/binary/device"));
    EXPECT_FALSE(record->isAvailable());

    Poco::Thread::sleep(1100);
    monitor.updateEngineStatus(statusOf(engine.port(), true, "up now", 2));
    EXPECT_EQ(2u, engine.count("/binary/device"));
    EXPECT_TRUE(record->isAvailable());
    EXPECT_EQ("up now", record->getEngineMessage());
    EXPECT_EQ(2, record->getNumberOfTask());
}

TEST_F(MasterMonitorTest, LostHeartbeatDisablesUntilNextUpload) {
    MasterMonitor quick(1, 1, 1, 1);
    StandInEngine engine(true);
    LogCapture log("MasterEngine");
    quick.updateEngineStatus(statusOf(engine.port()));
    auto record = quick.getEngine("127.0.0.1", engine.port());
    quick.checkEngines();
    EXPECT_TRUE(record->isAvailable());

    Poco::Thread::sleep(1100);
    quick.checkEngines();
    EXPECT_FALSE(record->isAvailable());
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR,
                           "Engine heartbeat timeout. Engine IpAddress: 127.0.0.1 port: " +
                               std::to_string(engine.port()) + " has been disabled"));
    quick.checkEngines();  // an unavailable engine is not tested again
    EXPECT_EQ(1u, log.lines().size());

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
    const Poco::Clock afterHeartbeat;
    const struct {
        int seconds;
        bool available;
    } checks[] = {{0, true}, {8, true}, {10, false}};
    for (const auto& check : checks) {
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
    for (int i = 0; i < 4; ++i) all.push_back(monitor.getNextAvailableEngine());
    EXPECT_EQ((std::vector<std::shared_ptr<MasterEngine>>{r0, r1, r2, r0}), all);

    monitor.updateEngineStatus(statusOf(e1.port(), false));
    std::vector<std::shared_ptr<MasterEngine>> some;
    for (int i = 0; i < 4; ++i) some.push_back(monitor.getNextAvailableEngine());
    EXPECT_EQ((std::vector<std::shared_ptr<MasterEngine>>{r2, r0, r2, r0}), some);
    EXPECT_TRUE(monitor.hasAvailableEngine());

    monitor.updateEngineStatus(statusOf(e0.port(), false));
    monitor.updateEngineStatus(statusOf(e2.port(), false));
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
    EXPECT_NO_THROW(monitor.checkEngines());
    EXPECT_NO_THROW(monitor.cleanModules());
}

TEST_F(MasterMonitorTest, ClearRequestsReachOnlyAvailableEngines) {
    StandInEngine ok(true), old(true), failing(true);
    old.setDeviceMajor(5);
    failing.setClearReply(Reply::Error);
    for (auto* e : {&ok, &old, &failing}) monitor.updateEngineStatus(statusOf(e->port()));
    LogCapture log("MasterEngine");
    monitor.cleanModules();
    EXPECT_EQ(1u, ok.count("/binary/clear_module"));
    EXPECT_EQ(0u, old.count("/binary/clear_module"));
    EXPECT_EQ(1u, failing.count("/binary/clear_module"));
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR,
                           "Failed clean module request. Engine IpAddress: 127.0.0.1 port: " +
                               std::to_string(failing.port()) +
                               " Exception: Failed clean module request. Error: stand-in failure"));
    EXPECT_TRUE(monitor.getEngine("127.0.0.1", failing.port())->isAvailable());
}

TEST_F(MasterMonitorTest, RecordsThatCannotBeMadeAreNotRegistered) {
    for (int port : {0, -1, 65536 + 4464}) {
        EXPECT_THROW(monitor.updateEngineStatus(statusOf(port)), Poco::Exception) << port;
        EXPECT_FALSE(monitor.getEngine("127.0.0.1", port));
    }
    EXPECT_FALSE(monitor.getEngine("127.0.0.1", 4464));
    EXPECT_THROW(monitor.updateEngineStatus(nullptr), Poco::Exception);

    StandInEngine engine(true);
    Config::fallback().remove("device.major");
    EXPECT_THROW(monitor.updateEngineStatus(statusOf(engine.port())), Poco::NotFoundException);
    EXPECT_FALSE(monitor.getEngine("127.0.0.1", engine.port()));
    Config::fallback().setInt("device.major", 6);
    monitor.updateEngineStatus(statusOf(engine.port()));
    EXPECT_TRUE(monitor.getEngine("127.0.0.1", engine.port())->isAvailable());
}

// The monitor mutex is held across a new engine's device query; the query's
// deadline bounds how long the other engines' uploads wait for it.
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
    ASSERT_TRUE(hanging.waitForRequests(1, 5000));
    monitor.updateEngineStatus(statusOf(known.port(), true, "after"));
    thread.join();
    hanging.releaseHung();

    EXPECT_EQ("after", monitor.getEngine("127.0.0.1", known.port())->getEngineMessage());
    EXPECT_TRUE(monitor.getEngine("127.0.0.1", known.port())->isAvailable());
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
    thread.start(watched);
    for (int i = 0; i < 100 && record->isAvailable(); ++i) Poco::Thread::sleep(50);
    watched.stop();
    thread.join();
    EXPECT_FALSE(record->isAvailable());
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_INFORMATION, "Run engines status monitor thread"));
}

TEST_F(MasterMonitorTest, TimeoutsBelowOneSecondAreRaisedWithAWarning) {
    LogCapture log("MasterMonitor");
    MasterMonitor raised(0, -3, 10, 1);
    int warnings = 0;
    for (const auto& line : log.lines()) warnings += line.priority == Poco::Message::PRIO_WARNING ? 1 : 0;
    EXPECT_EQ(2, warnings);
    // A communication time-out of 1 second still bounds a silent engine.
    StandInEngine engine(true);
    engine.setDeviceReply(Reply::Hang);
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
        fresh.updateEngineStatus(statusOf(engine.port(), c.available));
        auto record = fresh.getEngine("127.0.0.1", engine.port());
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
