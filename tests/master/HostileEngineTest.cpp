// Engines that answer the master with hostile replies: each ends in a clear
// error, the engine stays off, and the master goes on serving the others.

#include <memory>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "master/MasterHTTPClient.h"
#include "master/MasterMonitor.h"
#include "model/Config.h"
#include "model/EngineSystemInfo.h"
#include "tests/master/LogCapture.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/StandInEngine.h"

using namespace vexa_server;
using vexa_test::StandInEngine;

namespace {

using Reply = StandInEngine::Reply;

const std::string kBudgetRefusal = "Failed deserialize kernel parameter value. Array length exceeds the request size";

// The budget of one reply in these tests, and a bare-count reply that keeps
// each array far below it but asks for four times it in all.
constexpr int kBudget = 1 << 20;
constexpr int kBareArrays = 16;
constexpr int kBareBytesEach = kBudget / 4;

struct HostileCase {
    const char* what;
    Reply reply;
    // Part of the failure text the call must give; empty: no failure, but
    // no device either.
    std::string failure;
};

const HostileCase kCases[] = {
    {"bare-count arrays", Reply::BareCounts, kBudgetRefusal},
    {"body cut short", Reply::Cut, "value binary deserialize"},
    {"wrong entity", Reply::OtherEntity, ""},
    {"trickle past the deadline", Reply::Trickle, "Timeout"},
};

class HostileEngine : public ::testing::Test {
protected:
    void SetUp() override { Config::fallback().setInt("device.major", 6); }

    vexa_test::ConfigKey _limit{"max.request.size", std::to_string(kBudget)};

    static std::shared_ptr<EngineSystemInfo> statusOf(int port) {
        auto info = std::make_shared<EngineSystemInfo>(port, "stand-in");
        info->setIpAddress("127.0.0.1");
        info->setSystemStatus(true);
        info->setSystemMessage("ready");
        return info;
    }

    static void makeHostile(StandInEngine& engine, Reply reply) {
        engine.setBareCounts(kBareArrays, kBareBytesEach);
        engine.setTricklePause(100);
        engine.setDeviceReply(reply);
    }
};

}  // namespace

TEST_F(HostileEngine, DeviceQueryEndsInAClearErrorOrNoDevice) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        StandInEngine engine(true);
        makeHostile(engine, c.reply);
        MasterHTTPClient client("127.0.0.1", engine.port(), 1, true);
        try {
            const auto device = client.getEngineDevice();
            EXPECT_EQ("", c.failure) << "the reply was accepted";
            EXPECT_FALSE(device);
        } catch (const Poco::Exception& e) {
            EXPECT_NE(std::string::npos, e.displayText().find(c.failure)) << e.displayText();
            EXPECT_NE("", c.failure) << e.displayText();
        }
    }
}

// Registration queries the device: a hostile answer leaves the engine off
// with the reason logged, and a sound engine registers after it as usual.
TEST_F(HostileEngine, RegistrationLeavesItOffAndTheMonitorServesOthers) {
    MasterMonitor monitor(1, 1, 10, 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        LogCapture log("MasterEngine");
        StandInEngine hostile(true);
        makeHostile(hostile, c.reply);
        monitor.updateEngineStatus(statusOf(hostile.port()));
        auto record = monitor.getEngine("127.0.0.1", hostile.port());
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->isAvailable());
        EXPECT_FALSE(record->getDevice());
        if (!c.failure.empty()) {
            const std::string prefix = "Failed to check engine status. Engine IpAddress: 127.0.0.1 port: " +
                                       std::to_string(hostile.port()) + " ";
            const auto lines = log.lines();
            ASSERT_EQ(1u, lines.size());
            EXPECT_EQ(Poco::Message::PRIO_ERROR, lines[0].priority);
            EXPECT_EQ(0u, lines[0].text.rfind(prefix, 0)) << lines[0].text;
            EXPECT_NE(std::string::npos, lines[0].text.find(c.failure)) << lines[0].text;
        }

        StandInEngine sound(true);
        monitor.updateEngineStatus(statusOf(sound.port()));
        auto good = monitor.getEngine("127.0.0.1", sound.port());
        ASSERT_TRUE(good);
        EXPECT_TRUE(good->isAvailable());
        monitor.checkEngines();
        EXPECT_TRUE(good->isAvailable());
    }
}
