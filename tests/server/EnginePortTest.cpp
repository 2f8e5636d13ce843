// The engine port's three handlers over loopback HTTP, against the catalogue,
// module store and master started in the test process.

#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "catalogue/ModuleLoader.h"
#include "master/MasterEngine.h"
#include "master/MasterManager.h"
#include "master/MasterMonitor.h"
#include "master/MasterTaskGroupManager.h"
#include "master/TaskGroup.h"
#include "model/EngineSystemInfo.h"
#include "model/EntityType.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/TaskGroupResultList.h"
#include "server/EngineRequestHandlerFactory.h"
#include "tests/master/LogCapture.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/Eventually.h"
#include "tests/support/SampleTaskList.h"
#include "tests/support/StandInEngine.h"

namespace {

using servertest::bytesOf;
using servertest::call;
using servertest::Credentials;
using vexa_test::eventually;
using vexa_server::MasterManager;

const std::string kSystemInfoPath = "binary/upload_system_info";
const std::string kResultPath = "binary/upload_task_result_list";
// The download path keeps its leading slash because it also appears in the table of
// unreadable-body cases.
const std::string kDownloadPath = "/binary/download_module";

// The report says an address other than loopback: the engine is registered
// under the one its request came from.
std::string systemInfo(int port, bool available) {
    vexa_server::EngineSystemInfo info(port, "stand-in");
    // This claimed address must be ignored in favour of the request's peer address, which is what
    // the registration test checks.
    info.setIpAddress("10.20.30.40");
    info.setSystemStatus(available);
    return bytesOf(info);
}

std::string downloadBody(const std::string& name, int type, int major, int minor) {
    vexa_server::Module module(name, "1.0", type);
    // Only the major and minor numbers select the file; the name given here plays no part in the
    // lookup.
    vexa_server::ModuleFile wanted("not used", major, minor);
    return bytesOf(module) + bytesOf(wanted);
}

vexa_server::MasterMonitor& monitor() { return *MasterManager::getInstance()->getMasterMonitor(); }

bool logged(const LogCapture& capture, Poco::Message::Priority priority, const std::string& text) {
    // Waiting for exactly one match covers lines that a handler writes after its reply has already
    // gone out.
    return eventually([&] { return capture.count(priority, text) == 1; });
}

class EnginePort : public ::testing::Test {
protected:
    void SetUp() override { servertest::startMaster(); }

    // Engines registered here are reported unavailable at the end, so that a
    // later test never places work on a stand-in that has gone.
    void TearDown() override {
        // Each report is posted with call's default credentials, marking the engine unavailable.
        for (int port : _registered) call(server.port(), "POST", kSystemInfoPath, systemInfo(port, false));
    }

    void registerEngine(vexa_test::StandInEngine& engine) {
        // The port is recorded before the call, so TearDown reports the engine off even if the
        // assertion below fails.
        _registered.push_back(engine.port());
        // Credentials{false} sends the report without credentials, because uploads need none.
        const auto reply = call(server.port(), "POST", kSystemInfoPath, systemInfo(engine.port(), true),
                                Credentials{false});
        ASSERT_TRUE(reply.succeeded()) << reply.error();
    }

    // Declared before the server: lines its threads write are recorded
    // until the server has joined them.
    LogCapture systemInfoLog{"UploadSystemInfoRequestHandler"};
    LogCapture resultLog{"UploadTaskResultListRequestHandler"};
    LogCapture downloadLog{"DownloadModuleRequestHandler"};
    LoopbackServer server{new vexa_server::EngineRequestHandlerFactory(true)};

private:
    std::vector<int> _registered;
};

TEST_F(EnginePort, SystemInfoRegistersTheEngineUnderTheAddressItCameFrom) {
    vexa_test::StandInEngine engine(true);
    const int port = engine.port();
    registerEngine(engine);

    auto registered = monitor().getEngine("127.0.0.1", port);
    ASSERT_TRUE(registered);
    EXPECT_TRUE(registered->isAvailable());
    EXPECT_FALSE(monitor().getEngine("10.20.30.40", port));
    // Registration made exactly one request of the engine: its device query.
    ASSERT_EQ(1u, engine.requests().size());
    EXPECT_EQ("/binary/device", engine.requests()[0].target);

    const std::string portText = std::to_string(port);
    EXPECT_EQ(1, systemInfoLog.count(Poco::Message::PRIO_INFORMATION,
                                     "Upload system info request from client IP : 127.0.0.1"));
    EXPECT_EQ(1, systemInfoLog.count(Poco::Message::PRIO_INFORMATION,
                                     "Upload system info for engine ipAddress : 127.0.0.1 port: " + portText));
    // The "processed" line can come after the reply, so it is awaited rather than counted at once.
    EXPECT_TRUE(logged(systemInfoLog, Poco::Message::PRIO_INFORMATION,
                       "Upload system info from client IP : 127.0.0.1 port: " + portText + " has been processed"));
}

TEST_F(EnginePort, LaterSystemInfoIsTheHeartbeatAndAsksTheEngineNothing) {
    vexa_test::StandInEngine engine(true);
    registerEngine(engine);
    auto registered = monitor().getEngine("127.0.0.1", engine.port());
    ASSERT_TRUE(registered);

    // Alternating availability shows that each later report only updates the flag and returns no
    // entity.
    for (const bool available : {false, true, false}) {
        const auto reply = call(server.port(), "POST", kSystemInfoPath, systemInfo(engine.port(), available),
                                Credentials{false});
        ASSERT_TRUE(reply.succeeded()) << reply.error();
        EXPECT_EQ(vexa_server::ENTITY_NONE, reply.envelope->getEntityType());
        EXPECT_EQ(available, registered->isAvailable());
    }
    // Still only the one device request made at registration.
    EXPECT_EQ(1u, engine.requests().size());
}

TEST_F(EnginePort, ResultsReachTheDispatcherWithTheEnginesPeerAddress) {
    vexa_test::StandInEngine engine(true);
    // Reported from the test's thread: the dispatcher holds its lock until
    // the engine's upload reply is complete.
    std::mutex mutex;
    std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> produced;
    // The handler runs on the engine's thread, so the mutex guards the vector the test reads.
    engine.setResultHandler([&](const std::shared_ptr<vexa_server::TaskGroupResultList>& result) {
        std::lock_guard<std::mutex> lock(mutex);
        produced.push_back(result);
    });
    registerEngine(engine);

    const std::string uuid = "engine-port-results";
    auto group = std::make_shared<vexa_server::TaskGroup>(vexa_test::makeSampleTaskList(900001, 3, "port job", uuid));
    vexa_server::MasterTaskGroupManager& dispatcher = *MasterManager::getInstance()->getTaskGroupManager();
    // The dispatcher places the group on the only engine registered here, which produces the
    // result captured above.
    dispatcher.addTaskGroup(group);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !produced.empty();
    }));
    auto result = produced.front();
    // The engine claims another address in every task status.
    for (const auto& status : result->getTaskStatusList()) status->setIpAddress("10.0.0.9");
    // The test posts the result itself, from its own thread, instead of letting the engine send
    // it.
    const auto reply = call(server.port(), "POST", kResultPath, bytesOf(*result), Credentials{false});
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    ASSERT_TRUE(eventually([&] { return dispatcher.isJobFinished(uuid); }));

    ASSERT_TRUE(group->getResult());
    const auto& statuses = group->getResult()->getTaskStatusList();
    ASSERT_EQ(3u, statuses.size());
    for (const auto& status : statuses) EXPECT_EQ("127.0.0.1", status->getIpAddress());
    EXPECT_TRUE(logged(resultLog, Poco::Message::PRIO_INFORMATION,
                       "Upload task result list request from client IP : 127.0.0.1 for job uuid : " + uuid +
                           " has been processed"));
    // The job's groups are removed so that later tests start without this job.
    dispatcher.removeJobTaskGroups(uuid);
}

TEST_F(EnginePort, AResultTheMasterDoesNotHoldIsStillAcceptedAndLoggedPrintably) {
    struct Case {
        std::string uuid;
        std::string loggedUuid;
    };
    const std::vector<Case> cases = {
        {"no-such-job", "no-such-job"},
        {"forged\nline\x7F", "forged\\x0Aline\\x7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loggedUuid);
        vexa_server::TaskGroupResultList result(12, "unknown job", c.uuid);
        const auto reply = call(server.port(), "POST", kResultPath, bytesOf(result), Credentials{false});
        ASSERT_TRUE(reply.succeeded()) << reply.error();
        EXPECT_EQ(vexa_server::ENTITY_NONE, reply.envelope->getEntityType());
        // Exactly one line each time shows that the result was accepted even though no group
        // matched it.
        EXPECT_EQ(1, resultLog.count(Poco::Message::PRIO_INFORMATION,
                                     "Upload task result list for job uuid : " + c.loggedUuid + " group id: 12"));
    }
}

TEST_F(EnginePort, UnreadableBodiesAnswerTheFailureTextAndCloseTheConnection) {
    struct Case {
        std::string path;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {kSystemInfoPath, "Failed to process upload system info for engine request. "},
        {kResultPath, "Failed to process upload task result list request. "},
        {kDownloadPath, "Failed to process download module request. "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Two bytes that do not form an entity, posted to each handler in turn.
        const auto reply = call(server.port(), "POST", c.path, std::string("\x02\x01", 2));
        ASSERT_TRUE(reply.envelope);
        // A true status marks the reply as a failure.
        EXPECT_TRUE(reply.envelope->getStatus());
        EXPECT_EQ(0u, reply.error().find(c.failure)) << reply.error();
        // After a failure the server closes the connection instead of keeping it alive.
        EXPECT_FALSE(reply.keepAlive);
    }
}

TEST_F(EnginePort, ChunksFrameABodyThatAlsoDeclaresALengthAndTheConnectionCloses) {
    // A report for a group the master never sent: accepted, and nothing changes.
    vexa_server::TaskGroupResultList report(4711, "unknown job", "no-such-job");
    const std::string entity = bytesOf(report);
    std::ostringstream size;
    // The chunk size line is written in hex, as chunked encoding requires.
    size << std::hex << entity.size();
    // The declared length ends exactly where the entity does, so a reader
    // that went by it would take the body as read to its end and serve what
    // follows the last chunk.
    const std::string head = "POST " + kResultPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // One request carrying both headers, its single chunk and the terminating zero chunk, followed
    // by a second request with an empty body.
    const std::string bytes = head + "Content-Length: " + std::to_string(entity.size()) +
                              "\r\nTransfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + entity +
                              "\r\n0\r\n\r\n" + head + "Content-Length: 0\r\n\r\n";
    bool closed = false;
    const std::string received = exchangeToClose(server.port(), bytes, closed);
    // Only the first request is answered; the server closes before it serves the second.
    EXPECT_EQ(1u, replyCount(received)) << received;
    EXPECT_NE(std::string::npos, received.find("Connection: Close")) << received;
    EXPECT_TRUE(closed);
    // Read whole by its chunks: the report was taken.
    EXPECT_TRUE(logged(resultLog, Poco::Message::PRIO_INFORMATION,
                       "Upload task result list for job uuid : no-such-job group id: 4711"));
}

TEST_F(EnginePort, DownloadServesTheFileStoredForTheRequestedCapability) {
    vexa_server::ModuleLoader& store = *vexa_server::ModuleLoader::getInstance();
    // A NUL and a 0xff byte show that the file's bytes come back in full, not cut off at the NUL.
    const std::vector<char> data = {'s', 'm', '7', '5', '\0', '\xff'};
    const auto module = std::make_shared<vexa_server::Module>("download-cc", "1.0", 2);
    // The file is stored for capability 7.5 only.
    store.saveModule(module, std::make_shared<vexa_server::ModuleFile>("upload name", 7, 5, data));
    processCatalogue().addModule(module);

    const auto reply = call(server.port(), "POST", kDownloadPath, downloadBody("download-cc", 2, 7, 5));
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    ASSERT_EQ(vexa_server::ENTITY_MODULE_FILE, reply.envelope->getEntityType());
    auto file = std::dynamic_pointer_cast<vexa_server::ModuleFile>(reply.envelope->getEntity());
    ASSERT_TRUE(file);
    EXPECT_EQ(7, file->getMajor());
    EXPECT_EQ(5, file->getMinor());
    EXPECT_EQ(data, std::vector<char>(file->getData(), file->getData() + file->getSize()));
    EXPECT_TRUE(logged(downloadLog, Poco::Message::PRIO_INFORMATION,
                       "Download module request from client IP : 127.0.0.1 has been processed"));

    // No file was stored for another capability.
    const auto missing = call(server.port(), "POST", kDownloadPath, downloadBody("download-cc", 2, 8, 6));
    EXPECT_EQ("Failed to process download module request. Exception: Failed download module. Can not file module file: " +
                  store.getModuleFilePath("download-cc", "1.0", 2, 8, 6),
              missing.error());
}

TEST_F(EnginePort, EnginesDownloadSystemModulesToo) {
    const std::vector<char> data = {'s', 'y', 's'};
    const auto module = std::make_shared<vexa_server::Module>("system-lib", "1.0", 0);
    vexa_server::ModuleLoader::getInstance()->saveModule(
        module, std::make_shared<vexa_server::ModuleFile>("system-lib", 0, 0, data));
    processCatalogue().addModule(module);

    const auto reply = call(server.port(), "POST", kDownloadPath, downloadBody("system-lib", 0, 7, 5));
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    auto file = std::dynamic_pointer_cast<vexa_server::ModuleFile>(reply.envelope->getEntity());
    ASSERT_TRUE(file);
    EXPECT_EQ(0, file->getMajor());
    EXPECT_EQ(data, std::vector<char>(file->getData(), file->getData() + file->getSize()));
}

TEST_F(EnginePort, DownloadNeedsCredentialsWhileUploadsDoNot) {
    const auto refused = call(server.port(), "POST", kDownloadPath, downloadBody("system-lib", 0, 0, 0),
                              Credentials{false});
    EXPECT_EQ("Failed download module request. Request authentication error.", refused.error());
    // A refused download also closes the connection.
    EXPECT_FALSE(refused.keepAlive);

    vexa_server::TaskGroupResultList result(13, "job", "uuid");
    EXPECT_TRUE(call(server.port(), "POST", kResultPath, bytesOf(result), Credentials{false}).succeeded());
}

// The engine port with its session settings, its connection loop bounded as
// the program bounds it for the same "communication.timeout" of 1 s: a
// stalled request ends after it. The program itself is tested in
// SlowPeerProgramTest.
//
// A sender that stops in the middle of a body, without a declared length as
// engines send it.
TEST(EnginePortStall, ABodyThatStopsEndsItsRequestAndConnectionAfterTheCommunicationTimeout) {
    servertest::startMaster();
    // The one-second limit is set before the server is built, so serverParams reads it.
    const vexa_test::ConfigKey timeout("communication.timeout", "1");
    LoopbackServer server{new vexa_server::EngineRequestHandlerFactory(true),
                          vexa_server::EngineRequestHandlerFactory::serverParams()};

    const std::string body = systemInfo(1234, true);
    // No Content-Length header, as engines send it, so the server cannot tell from the headers
    // where the body ends.
    const std::string head = "POST " + kSystemInfoPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // rawExchange waits 10 s, well below the default of 60 s: a reply only
    // comes from the engine port's shorter limit.
    const HttpReply reply = rawExchange(server.port(), head + body.substr(0, body.size() / 2));
    // The failure comes back as an envelope inside an HTTP 200 reply, and the connection is
    // closed.
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("Close", reply.header("Connection"));
    const std::string message = readEnvelope(reply.body, true).message;
    EXPECT_EQ(0u, message.find("Failed to process upload system info for engine request. ")) << message;
}

TEST(EnginePortStall, HeadersThatStopEndTheConnectionAfterTheCommunicationTimeout) {
    const vexa_test::ConfigKey timeout("communication.timeout", "1");
    LoopbackServer server{new vexa_server::EngineRequestHandlerFactory(true),
                          vexa_server::EngineRequestHandlerFactory::serverParams()};

    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", server.port()));
    // Well below the default of 60 s: only the engine port's limit closes
    // the connection in time.
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    // The headers stop partway through the Host value and never end.
    const std::string partial = "POST " + kSystemInfoPath + " HTTP/1.1\r\nHost: 127.";
    socket.sendBytes(partial.data(), static_cast<int>(partial.size()));
    char buffer[512];
    int received = -1;
    // A receive of zero bytes means the server closed the connection without sending any reply.
    EXPECT_NO_THROW(received = socket.receiveBytes(buffer, sizeof buffer));
    EXPECT_EQ(0, received) << "the server answered a request whose headers never ended";
}

}  // namespace
