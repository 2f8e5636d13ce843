#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/ModuleList.h"
#include "model/Response.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/StandInEngine.h"

using namespace vexa_server;

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program as started, with a fresh catalogue and no engine.
class ProgramViews : public ::testing::Test {
protected:
    void SetUp() override { _program.start(); }

    HttpReply get(const std::string& target) { return request(_program.clientPort(), "GET", target); }

    ServerProgram _program;
};

}  // namespace

TEST_F(ProgramViews, FreshServerShowsAnEmptyCatalogueAndNoEngines) {
    const HttpReply modules = get("/json/module_list");
    expectJsonHeaders(modules, "0");
    EXPECT_EQ(ModuleList().toJSON(), modules.body);

    const HttpReply devices = get("/json/device_list");
    expectJsonHeaders(devices, "0");
    EXPECT_EQ(DeviceList().toJSON(), devices.body);

    const HttpReply system = get("/json/system_info");
    expectJsonHeaders(system, "1");
    EXPECT_NE(std::string::npos, system.body.find("\"masterEngineInfoList\":[]")) << system.body;
    EXPECT_NE(std::string::npos, system.body.find("\"systemStatus\":\"Success\"")) << system.body;

    const bool order = _program.networkByteOrder();
    const auto binaryModules = envelopeOf(get("/binary/module_list"), order);
    ASSERT_EQ(ENTITY_MODULE_LIST, binaryModules->getEntityType()) << binaryModules->getError();
    EXPECT_TRUE(std::dynamic_pointer_cast<ModuleList>(binaryModules->getEntity())->getModules().empty());
    const auto binaryDevices = envelopeOf(get("/binary/device_list"), order);
    ASSERT_EQ(ENTITY_DEVICE_LIST, binaryDevices->getEntityType()) << binaryDevices->getError();
    EXPECT_TRUE(std::dynamic_pointer_cast<DeviceList>(binaryDevices->getEntity())->getDeviceList().empty());
}

TEST_F(ProgramViews, AnEngineThatReportsOnTheEnginePortIsShownOnTheClientPort) {
    vexa_test::StandInEngine engine(_program.networkByteOrder());
    EngineSystemInfo info(engine.port(), "stand-in");
    info.setIpAddress("127.0.0.1");
    info.setSystemStatus(true);
    info.setSystemMessage("ready");
    std::ostringstream body;
    info.serializeBinary(body, _program.networkByteOrder());
    const auto uploaded = envelopeOf(
        request(_program.enginePort(), "POST", "binary/upload_system_info", body.str()), _program.networkByteOrder());
    ASSERT_FALSE(uploaded->getStatus()) << uploaded->getError();

    const std::string port = std::to_string(engine.port());
    const HttpReply device = get("/json/device?ipAddress=127.0.0.1&port=" + port);
    EXPECT_EQ("1", device.header("X-Total-Count"));
    EXPECT_NE(std::string::npos, device.body.find("{\"key\":\"port\",\"value\":" + port + "}")) << device.body;

    const auto devices = envelopeOf(get("/binary/device_list"), _program.networkByteOrder());
    ASSERT_EQ(ENTITY_DEVICE_LIST, devices->getEntityType()) << devices->getError();
    const auto& list = std::dynamic_pointer_cast<DeviceList>(devices->getEntity())->getDeviceList();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(engine.port(), list[0]->getPort());
    EXPECT_EQ("1", get("/json/device_list").header("X-Total-Count"));
    EXPECT_NE(std::string::npos, get("/json/system_info").body.find("\"port\":" + port));
}

TEST_F(ProgramViews, TheFirstPageIsServedAndTheDataBesideTheWebFolderIsNot) {
    Poco::File(VEXA_SOURCE_DIR "/web/index.html").copyTo(_program.path("data/web/index.html"));
    const HttpReply page = get("/");
    EXPECT_EQ(200, page.status);
    EXPECT_EQ("text/html", page.header("Content-Type"));
    EXPECT_EQ(fileText(VEXA_SOURCE_DIR "/web/index.html"), page.body);
    for (const char* view : {"/json/system_info", "/json/device_list", "/json/module_list", "/json/kernel_list"}) {
        EXPECT_NE(std::string::npos, page.body.find(view)) << view;
    }

    // The catalogue database lies in the web folder's parent.
    for (const char* target : {"/../catalogue.db", "/..\\catalogue.db", "/../../VexaServer.properties"}) {
        const HttpReply refused = get(target);
        EXPECT_EQ(404, refused.status) << target;
        EXPECT_EQ(std::string::npos, refused.body.find("SQLite")) << target;
    }
}
