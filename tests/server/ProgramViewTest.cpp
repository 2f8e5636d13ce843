/*
 * Checks what a started server shows on its client port's JSON and binary views. The cases are an
 * empty catalogue, an engine that reported on the engine port, the static first page and the
 * refusal of paths outside the web folder, valid UTF-8 in every JSON reply whatever bytes were
 * sent, and the cross-origin headers on JSON replies and preflights. The ProgramViews fixture
 * starts a ServerProgram in SetUp. The tests talk to it through request(), envelopeOf() and the
 * helpers below, taking the network byte order from the program so that binary bodies are encoded
 * and decoded as it is configured.
 */
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "JobClient.h"
#include "model/DataType.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Response.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/StandInEngine.h"
#include "tests/support/StrictUtf8.h"

using namespace vexa_server;

namespace {

std::string fileText(const std::string& path) {
    // Binary mode keeps the bytes exactly as stored, so the file can be compared with the served
    // body byte for byte.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The program as started, with a fresh catalogue and no engine.
class ProgramViews : public ::testing::Test {
protected:
    // Each test gets its own started program, and its ports are known only after start().
    void SetUp() override { _program.start(); }

    HttpReply get(const std::string& target) { return request(_program.clientPort(), "GET", target); }

    // Reports a stand-in engine's system information with message as an
    // engine does: the first report registers the engine, the later ones
    // set its state and message.
    void reportEngine(vexa_test::StandInEngine& engine, const std::string& message) {
        EngineSystemInfo info(engine.port(), "stand-in");
        info.setIpAddress("127.0.0.1");
        info.setSystemStatus(true);
        info.setSystemMessage(message);
        std::ostringstream body;
        // Encoded in the program's byte order; otherwise the master would read the envelope's
        // lengths wrongly.
        info.serializeBinary(body, _program.networkByteOrder());
        const auto uploaded = envelopeOf(request(_program.enginePort(), "POST", "binary/upload_system_info", body.str()),
                                         _program.networkByteOrder());
        // In these envelopes a false status means success, so an error text is printed only when
        // the upload was refused.
        ASSERT_FALSE(uploaded->getStatus()) << uploaded->getError();
    }

    ServerProgram _program;
};

// What a strict reader asks of a JSON reply: UTF-8 throughout, and JSON.
void expectStrictJson(const HttpReply& reply, const std::string& what) {
    EXPECT_EQ(200, reply.status) << what;
    EXPECT_EQ("application/json", reply.header("Content-Type")) << what;
    // firstNonUtf8 returns npos when the whole body is valid UTF-8. Otherwise it returns the
    // offset that the message prints.
    const std::size_t bad = vexa_test::firstNonUtf8(reply.body);
    EXPECT_EQ(std::string::npos, bad) << what << ": not UTF-8 at byte " << bad << " of " << reply.body;
    try {
        Poco::JSON::Parser().parse(reply.body);
    } catch (const Poco::Exception& exc) {
        // ADD_FAILURE records the parse error without leaving the test, so the caller goes on to
        // its other checks.
        ADD_FAILURE() << what << ": " << exc.displayText() << " in " << reply.body;
    }
}

}  // namespace

TEST_F(ProgramViews, FreshServerShowsAnEmptyCatalogueAndNoEngines) {
    const HttpReply modules = get("/json/module_list");
    expectJsonHeaders(modules, "0");
    // Compared with a default-constructed list's JSON, so the reply must be exactly an empty
    // list's text, not just a list with no modules.
    EXPECT_EQ(ModuleList().toJSON(), modules.body);

    const HttpReply devices = get("/json/device_list");
    expectJsonHeaders(devices, "0");
    EXPECT_EQ(DeviceList().toJSON(), devices.body);

    const HttpReply system = get("/json/system_info");
    expectJsonHeaders(system, "1");
    // The system information is still served with no engine known, with an empty engine list and a
    // success status.
    EXPECT_NE(std::string::npos, system.body.find("\"masterEngineInfoList\":[]")) << system.body;
    EXPECT_NE(std::string::npos, system.body.find("\"systemStatus\":\"Success\"")) << system.body;

    const bool order = _program.networkByteOrder();
    const auto binaryModules = envelopeOf(get("/binary/module_list"), order);
    // The entity type is asserted first, so the cast below cannot yield null.
    ASSERT_EQ(ENTITY_MODULE_LIST, binaryModules->getEntityType()) << binaryModules->getError();
    EXPECT_TRUE(std::dynamic_pointer_cast<ModuleList>(binaryModules->getEntity())->getModules().empty());
    const auto binaryDevices = envelopeOf(get("/binary/device_list"), order);
    ASSERT_EQ(ENTITY_DEVICE_LIST, binaryDevices->getEntityType()) << binaryDevices->getError();
    EXPECT_TRUE(std::dynamic_pointer_cast<DeviceList>(binaryDevices->getEntity())->getDeviceList().empty());
}

TEST_F(ProgramViews, AnEngineThatReportsOnTheEnginePortIsShownOnTheClientPort) {
    vexa_test::StandInEngine engine(_program.networkByteOrder());
    reportEngine(engine, "ready");

    const std::string port = std::to_string(engine.port());
    // The device is looked up by the address and port that the engine reported, so one match is
    // expected.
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
    // A copy of the source tree's first page goes into the web folder that keys() names for the
    // program.
    Poco::File(VEXA_SOURCE_DIR "/web/index.html").copyTo(_program.path("data/web/index.html"));
    const HttpReply page = get("/");
    EXPECT_EQ(200, page.status);
    EXPECT_EQ("text/html", page.header("Content-Type"));
    EXPECT_EQ(fileText(VEXA_SOURCE_DIR "/web/index.html"), page.body);
    // The page must name each JSON view it reads, so a view that is renamed in the server but not
    // on the page is caught here.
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

// Any client may name a module, its kernels and their parameters, and a job,
// with bytes that are not UTF-8, and any engine its device and its message:
// every JSON view, and every JSON failure that echoes a query parameter, is
// UTF-8 that a strict reader takes, those bytes shown as U+FFFD, while the
// binary API gives them back as they were sent.
TEST_F(ProgramViews, EveryJsonReplyIsUtf8WhateverBytesTheTextsHold) {
    // U+FFFD in UTF-8, which is what each byte a strict reader rejects must become in the JSON
    // views.
    const std::string r = "\xEF\xBF\xBD";
    const bool order = _program.networkByteOrder();
    const std::string moduleName = "mod\xff";
    // The name, version and description each hold bytes that are not UTF-8. The same bytes appear
    // again, percent-encoded, in the queries below.
    Module module(moduleName, "1.\xc0", 3, "about \xed\xa0\x80");
    ModuleFile file("m.ptx", 0, 0, std::vector<char>(16, 'm'));
    const auto uploaded = servertest::call(_program.clientPort(), "POST", "/binary/upload_module",
                                           servertest::bytesOf(module) + servertest::bytesOf(file),
                                           servertest::Credentials{false});
    ASSERT_TRUE(uploaded.succeeded()) << uploaded.error();
    KernelList kernels;
    auto kernel = std::make_shared<Kernel>("k\xfe", moduleName, "1.\xc0", 3, "does \xe2\x82");
    kernel->addParameter(std::make_shared<Parameter>("p\x80", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "\xf5"));
    kernels.addKernel(kernel);
    const auto listed = servertest::call(_program.clientPort(), "POST", "/binary/upload_kernel_list",
                                         servertest::bytesOf(kernels), servertest::Credentials{false});
    ASSERT_TRUE(listed.succeeded()) << listed.error();

    // A job on a module no catalogue holds fails at once and keeps its status.
    JobClient jobs(_program.clientPort(), order);
    // The module named here does not exist, so the job fails at once but keeps a status that the
    // views can show. Its uuid is kept for those views.
    const auto accepted = jobs.runJobAsync(*JobClient::scaleJob("job \xff", "absent\xc3", 1, 1));
    ASSERT_FALSE(accepted->getStatus()) << accepted->getError();
    const std::string uuid = std::dynamic_pointer_cast<JobStatus>(accepted->getEntity())->getUuid();

    vexa_test::StandInEngine engine(order);
    engine.setDeviceName("GPU \xe0\x80");
    reportEngine(engine, "ready \xfe");
    // Reported twice because the first report only registers the engine; the second sets its
    // message, which /json/system_info then shows.
    reportEngine(engine, "ready \xfe");
    const std::string port = std::to_string(engine.port());

    // %FF and %C0 decode to the same bytes as the uploaded module's name and version, so the
    // kernel queries find that module.
    const std::string catalogueQuery = "module=mod%FF&moduleVersion=1.%C0&moduleType=3";
    const struct {
        std::string target;
        std::string shows;  // what the bytes that are not UTF-8 become
    } views[] = {
        {"/json/module_list", "\"moduleName\":\"mod" + r + "\""},
        {"/json/kernel_list?" + catalogueQuery, "\"kernelName\":\"k" + r + "\""},
        {"/json/kernel?" + catalogueQuery + "&kernel=k%FE", "\"parameterName\":\"p" + r + "\""},
        {"/json/job_status_list", "\"jobName\":\"job " + r + "\""},
        {"/json/job_status?uuid=" + uuid, "\"jobName\":\"job " + r + "\""},
        {"/json/device_list", "\"name\":\"GPU " + r + r + "\""},
        {"/json/device?ipAddress=127.0.0.1&port=" + port, "\"value\":\"GPU " + r + r + "\""},
        {"/json/system_info", "\"engineMessage\":\"ready " + r + "\""},
        // Failures that echo a query parameter.
        {"/json/job_status?uuid=%FF%C3", "job uuid : " + r + r + "\","},
        {"/json/device?ipAddress=%FE&port=%80", "ipAddress: " + r + " port: " + r + "\","},
        {"/json/kernel?" + catalogueQuery + "&kernel=%ED%A0%80", "name: " + r + r + r + " module: mod" + r},
    };
    for (const auto& view : views) {
        const HttpReply reply = get(view.target);
        expectStrictJson(reply, view.target);
        EXPECT_NE(std::string::npos, reply.body.find(view.shows)) << view.target << ": " << reply.body;
    }

    // The binary replies keep the bytes.
    const auto status = envelopeOf(get("/binary/job_status?uuid=" + uuid), order);
    ASSERT_EQ(ENTITY_JOB_STATUS, status->getEntityType()) << status->getError();
    EXPECT_EQ("job \xff", std::dynamic_pointer_cast<JobStatus>(status->getEntity())->getJobName());
    const auto modules = envelopeOf(get("/binary/module_list"), order);
    ASSERT_EQ(ENTITY_MODULE_LIST, modules->getEntityType()) << modules->getError();
    const auto& list = std::dynamic_pointer_cast<ModuleList>(modules->getEntity())->getModules();
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(moduleName, list[0]->getName());
    EXPECT_EQ("about \xed\xa0\x80", list[0]->getDescription());
    // An exit code of 0 shows that the program still stops cleanly after holding these texts.
    EXPECT_EQ(0, _program.stop());
}

// A page of another origin reads every JSON reply, the failures too, and its
// preflights pass on every route, those that take parameters too: a
// preflight carries none, and its route answers it as any request.
TEST_F(ProgramViews, EveryJsonReplyToAPageOfAnotherOriginCarriesTheCrossOriginHeaders) {
    // Sends a raw request carrying an Origin header. For OPTIONS, the preflight's method and
    // header questions are added. Connection: close makes the exchange end with the single reply.
    const auto fromPage = [&](const std::string& method, const std::string& target) {
        std::string head = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://page.example\r\n";
        if (method == "OPTIONS") {
            head += "Access-Control-Request-Method: GET\r\nAccess-Control-Request-Headers: Content-Type\r\n";
        }
        return rawExchange(_program.clientPort(), head + "Connection: close\r\n\r\n");
    };
    // moduleType is left empty, so each case appends its own type: 9 for a type with no module, 3
    // for module m's type.
    const std::string catalogueQuery = "module=m&moduleVersion=1.0&moduleType=";
    const struct {
        const char* method;
        std::string target;
        bool failed;
    } cases[] = {
        {"GET", "/json/job_status", true},
        {"GET", "/json/job_status?uuid=none", true},
        {"GET", "/json/device", true},
        {"GET", "/json/device?ipAddress=127.0.0.1", true},
        {"GET", "/json/device?ipAddress=127.0.0.1&port=1", true},
        {"GET", "/json/kernel_list?module=m", true},
        {"GET", "/json/kernel_list?" + catalogueQuery + "9", true},
        {"GET", "/json/kernel?" + catalogueQuery + "3", true},
        {"GET", "/json/kernel?" + catalogueQuery + "3&kernel=k", true},
        {"GET", "/json/kernel_list?" + catalogueQuery + "3", false},
        {"GET", "/json/job_status_list", false},
        {"OPTIONS", "/json/job_status", true},
        {"OPTIONS", "/json/job_status?uuid=none", true},
        {"OPTIONS", "/json/device?ipAddress=127.0.0.1&port=1", true},
        {"OPTIONS", "/json/kernel_list?" + catalogueQuery + "3", true},
        {"OPTIONS", "/json/kernel?" + catalogueQuery + "3&kernel=k", true},
        {"OPTIONS", "/json/job_status_list", false},
        {"OPTIONS", "/json/device_list", false},
        {"OPTIONS", "/json/module_list", false},
        {"OPTIONS", "/json/system_info", false},
    };
    for (const auto& c : cases) {
        // Labels every failure with its method and target, since all the cases share one loop.
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpReply reply = fromPage(c.method, c.target);
        expectCrossOriginJson(reply);
        EXPECT_EQ(c.failed, reply.body.find(R"("status":"\u0001")") != std::string::npos) << reply.body;
    }
}
