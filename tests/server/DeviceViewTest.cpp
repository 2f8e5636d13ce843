#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/Response.h"
#include "server/ClientRequestHandlerFactory.h"
#include "tests/support/StandInEngine.h"

using namespace vexa_server;
using vexa_test::StandInEngine;

namespace {

std::shared_ptr<Response> envelopeOf(const HttpReply& reply, bool networkByteOrder) {
    std::istringstream in(reply.body);
    return Response::deserializeBinary(in, networkByteOrder);
}

// The client port in front of the process's engine registry, with one
// stand-in engine of this test registered in it (its first status upload).
class DeviceViews : public ::testing::Test {
protected:
    void SetUp() override {
        auto info = std::make_shared<EngineSystemInfo>(_engine.port(), "stand-in");
        info->setIpAddress("127.0.0.1");
        info->setSystemStatus(true);
        info->setSystemMessage("ready");
        _registry.updateEngineStatus(info);
        ASSERT_TRUE(_registry.getDevice("127.0.0.1", _engine.port()));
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
