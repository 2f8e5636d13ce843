#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "master/MasterMonitor.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/Response.h"
#include "server/ClientRequestHandlerFactory.h"
#include "SettledLog.h"
#include "tests/support/StandInEngine.h"

using namespace vexa_server;
using vexa_test::StandInEngine;

namespace {

// The client port in front of the process's engine registry, with one
// stand-in engine of this test registered in it (its first status upload).
class DeviceViews : public ::testing::Test {
protected:
    void SetUp() override {
        _registry.updateEngineStatus(statusOf(true));
        ASSERT_TRUE(_registry.getDevice("127.0.0.1", _engine.port()));
    }

    // Engines stay registered: this one reports itself off, so that the
    // dispatcher of later tests in the process does not pick it.
    void TearDown() override { _registry.updateEngineStatus(statusOf(false)); }

    std::shared_ptr<EngineSystemInfo> statusOf(bool available) const {
        auto info = std::make_shared<EngineSystemInfo>(_engine.port(), "stand-in");
        info->setIpAddress("127.0.0.1");
        info->setSystemStatus(available);
        info->setSystemMessage("ready");
        return info;
    }

    HttpReply get(const std::string& target, const std::string& method = "GET") const {
        return request(_server.port(), method, target);
    }

    std::string port() const { return std::to_string(_engine.port()); }

    MasterMonitor& _registry = processRegistry();
    StandInEngine _engine{true};
    LoopbackServer _server{new ClientRequestHandlerFactory(true)};
};

}  // namespace

TEST_F(DeviceViews, BinaryDeviceListHoldsEveryRegisteredDevice) {
    const std::size_t total = _registry.getDeviceList()->getDeviceList().size();
    for (const bool order : {true, false}) {
        LoopbackServer server(new ClientRequestHandlerFactory(order));
        const auto reply = envelopeOf(request(server.port(), "GET", "/binary/device_list"), order);
        ASSERT_FALSE(reply->getStatus()) << reply->getError();
        ASSERT_EQ(ENTITY_DEVICE_LIST, reply->getEntityType());
        auto devices = std::dynamic_pointer_cast<DeviceList>(reply->getEntity());
        ASSERT_TRUE(devices);
        EXPECT_EQ(total, devices->getDeviceList().size());
        int found = 0;
        for (const auto& device : devices->getDeviceList()) {
            if (device->getPort() != _engine.port()) continue;
            ++found;
            EXPECT_EQ("127.0.0.1", device->getIpAddress());
            EXPECT_EQ("Stand-in GPU", device->getName());
            EXPECT_EQ(std::int64_t(8) << 30, device->getTotalGlobalMem());
        }
        EXPECT_EQ(1, found) << "order " << order;
    }
}

TEST_F(DeviceViews, JsonDeviceListIsTheListsFormWithItsCount) {
    LogCapture log("DeviceListRequestHandler");
    const auto devices = _registry.getDeviceList();
    const HttpReply reply = get("/json/device_list");
    expectJsonHeaders(reply, std::to_string(devices->getDeviceList().size()));
    EXPECT_EQ(devices->toJSON(), reply.body);
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_INFORMATION, "Device list request from client IP: 127.0.0.1"));
    EXPECT_EQ(1, settledCount(log, Poco::Message::PRIO_INFORMATION,
                           "Device list request from client IP: 127.0.0.1 has been processed", 1));
}

TEST_F(DeviceViews, DeviceIsShownAsItsPropertyList) {
    // The port is read as a leading number, as every numeric parameter is.
    for (const std::string& portText : {port(), "0" + port(), port() + "x"}) {
        LogCapture log("DeviceRequestHandler");
        const HttpReply reply = get("/json/device?ipAddress=127.0.0.1&port=" + portText);
        expectJsonHeaders(reply, "1");
        EXPECT_EQ(_registry.getDevice("127.0.0.1", _engine.port())->toListJSON(), reply.body) << portText;
        EXPECT_EQ(1, log.count(Poco::Message::PRIO_INFORMATION, "Device request from client IP : 127.0.0.1"));
        EXPECT_EQ(1, settledCount(log, Poco::Message::PRIO_INFORMATION,
                               "Device request from client IP : 127.0.0.1 has been processed", 1));
    }
}

TEST_F(DeviceViews, DeviceRefusalsAndMissingDevices) {
    struct Case {
        std::string method;
        std::string query;
        std::string message;
        bool processed;  // a look-up that found nothing still logs the success line
    };
    const std::vector<Case> cases = {
        {"GET", "", "Failed to get device. ipAddress parameter is empty", false},
        {"GET", "?port=" + port(), "Failed to get device. ipAddress parameter is empty", false},
        {"GET", "?ipAddress=127.0.0.1", "Failed to get device. port parameter is empty", false},
        {"POST", "?ipAddress=127.0.0.1&port=" + port(), "Failed to get device. ipAddress parameter is empty", false},
        {"GET", "?ipAddress=127.0.0.1&port=abc", "Can not find device ipAddress: 127.0.0.1 port: abc", true},
        {"GET", "?ipAddress=127.0.0.2&port=" + port(), "Can not find device ipAddress: 127.0.0.2 port: " + port(),
         true},
    };
    for (const Case& c : cases) {
        LogCapture log("DeviceRequestHandler");
        const HttpReply reply = get("/json/device" + c.query, c.method);
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ("application/json", reply.header("Content-Type"));
        EXPECT_EQ(jsonError(c.message), reply.body) << c.method << " " << c.query;
        EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR, c.message)) << c.query;
        const int processed = c.processed ? 1 : 0;
        EXPECT_EQ(processed, settledCount(log, Poco::Message::PRIO_INFORMATION,
                                          "Device request from client IP : 127.0.0.1 has been processed", processed))
            << c.query;
    }
}

TEST_F(DeviceViews, SystemInfoListsTheEnginesWithDevices) {
    LogCapture log("SystemInfoRequestHandler");
    const HttpReply reply = get("/json/system_info");
    expectJsonHeaders(reply, "1");
    EXPECT_EQ(_registry.getSystemInfo()->toListJSON(), reply.body);
    EXPECT_NE(std::string::npos, reply.body.find("\"port\":" + port()));
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_INFORMATION, "SystemInfo request from client IP 127.0.0.1"));
    EXPECT_EQ(1, settledCount(log, Poco::Message::PRIO_INFORMATION,
                           "SystemInfo request from client IP 127.0.0.1 has been processed", 1));
}
