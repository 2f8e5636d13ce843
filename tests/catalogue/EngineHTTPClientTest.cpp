/*
 * Tests for EngineHTTPClient, each run against a StandInMaster listening on a local port. The
 * master records every request it receives, and can be set to answer with an error, with no
 * entity, or not at all. Each test builds a client aimed at the master's port, drives one or more
 * calls, then checks the recorded method, target, headers and body, or the text each call throws
 * as captured by failure. ConfigKey objects supply the configuration values the client reads, such
 * as the security scheme, credentials and module path.
 */
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Base64Decoder.h>
#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "catalogue/EngineHTTPClient.h"
#include "catalogue/ModuleLoader.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "tests/catalogue/Failure.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/StandInMaster.h"

using namespace vexa_server;
using catalogue_test::failure;
using vexa_test::ConfigKey;
using vexa_test::StandInMaster;

namespace {

using Reply = StandInMaster::Reply;

// Builds the payload for uploadSystemInfo; the first test reads its port 4000 and version text
// back from what the master decoded.
std::shared_ptr<EngineSystemInfo> systemInfo(int port) {
    auto info = std::make_shared<EngineSystemInfo>(port, "engine 1.0");
    info->setSystemStatus(true);
    info->setSystemMessage("ready");
    return info;
}

// Builds a result list with group id 12, one task result and one task status; the upload's error
// text embeds the job name, uuid and group id, so ErrorRepliesGiveEachCallsText depends on these
// exact values.
std::shared_ptr<TaskGroupResultList> resultList() {
    auto list = std::make_shared<TaskGroupResultList>(12, "job", "5b3c5f4e-0000-4000-8000-000000000001");
    list->addTaskResult(std::make_shared<TaskResult>("task", "5b3c5f4e-0000-4000-8000-000000000002",
                                                     std::vector<std::shared_ptr<Parameter>>()));
    list->addTaskStatus(std::make_shared<TaskStatus>("task", "5b3c5f4e-0000-4000-8000-000000000002"));
    return list;
}

// Decodes the Base64 part of an Authorization header by streaming the text through Poco's decoder
// and collecting every byte it yields.
std::string decodeBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    return std::string(std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>());
}

// Each call of the client, and the target it must reach exactly as written.
struct Call {
    const char* name;
    const char* target;
    // Performs one call on a client; tests index calls() and master.requests() together, so the
    // master must record requests in the order the calls run.
    std::function<void(EngineHTTPClient&)> run;
};

// Built once. The two upload targets have no leading slash and the download target has one; tests
// compare them verbatim.
const std::vector<Call>& calls() {
    static const std::vector<Call> table = {
        {"uploadSystemInfo", "binary/upload_system_info",
         [](EngineHTTPClient& c) { c.uploadSystemInfo(systemInfo(4000)); }},
        {"uploadTaskGroupResultList", "binary/upload_task_result_list",
         [](EngineHTTPClient& c) { c.uploadTaskGroupResultList(resultList()); }},
        {"downloadModuleFile", "/binary/download_module",
         [](EngineHTTPClient& c) { c.downloadModuleFile(std::make_shared<Module>("lib", "1.0", 1), 0, 0); }},
    };
    return table;
}

}  // namespace

TEST(EngineHTTPClient, CallsPostTheirBodiesToTheTargetsAsWritten) {
    // Runs the whole table for both flag values, passing the same value to master and client so
    // both ends read bodies alike.
    for (bool order : {true, false}) {
        StandInMaster master(order);
        // Registers the file that the table's download call asks for, so that call succeeds
        // instead of throwing.
        master.addModuleFile("lib", "1.0", 1, "image");
        EngineHTTPClient client("127.0.0.1", master.port(), 5, order);
        for (const Call& call : calls()) call.run(client);

        const auto requests = master.requests();
        ASSERT_EQ(calls().size(), requests.size());
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ("POST", requests[i].method) << calls()[i].name;
            EXPECT_EQ(calls()[i].target, requests[i].target) << calls()[i].name;
            EXPECT_EQ("application/octet-stream", requests[i].contentType) << calls()[i].name;
            // No security.scheme is set here, so the client must send no Authorization header at
            // all.
            EXPECT_EQ("", requests[i].authorization) << calls()[i].name;
        }
        ASSERT_EQ(1u, master.systemInfos().size());
        EXPECT_EQ(4000, master.systemInfos()[0]->getPort());
        EXPECT_EQ("engine 1.0", master.systemInfos()[0]->getVersion());
        ASSERT_EQ(1u, master.resultLists().size());
        EXPECT_EQ(12, master.resultLists()[0]->getGroupId());
        EXPECT_EQ(1u, master.resultLists()[0]->getTaskStatusList().size());
    }
}

TEST(EngineHTTPClient, DownloadSendsTheModuleAndTheEnginesOwnPathAndReturnsTheFile) {
    // The expected path below is made of this module.path, then engine_port_81 from
    // initializeEngine(81), then kern_2.0_2 twice.
    ConfigKey modulePath("module.path", "/var/engine-modules");
    ModuleLoader store;
    ConfigKey address("master.ipaddress", "127.0.0.1");
    StandInMaster master(true);
    ConfigKey masterPort("master.port", std::to_string(master.port()));
    ConfigKey timeout("communication.timeout", "5");
    ConfigKey order("communication.network.byte.order", "1");
    store.initializeEngine(81);
    master.addModuleFile("kern", "2.0", 2, "sm86 image", 8, 6);

    EngineHTTPClient client("127.0.0.1", master.port(), 5, true, &store);
    auto file = client.downloadModuleFile(std::make_shared<Module>("kern", "2.0", 2), 8, 6);
    ASSERT_TRUE(file);
    EXPECT_EQ("sm86 image", std::string(file->getData(), file->getSize()));
    EXPECT_EQ(8, file->getMajor());
    EXPECT_EQ(6, file->getMinor());

    // The body is a Module followed by a ModuleFile of size 0 carrying only path and version; the
    // final peek proves nothing follows them.
    std::istringstream body(master.requests().at(0).body);
    auto module = Module::deserializeBinary(body, true);
    auto requested = ModuleFile::deserializeBinary(body, true);
    EXPECT_EQ("kern", module->getName());
    EXPECT_EQ(2, module->getType());
    EXPECT_EQ("/var/engine-modules/engine_port_81/kern_2.0_2/kern_2.0_2", requested->getPath());
    EXPECT_EQ(8, requested->getMajor());
    EXPECT_EQ(6, requested->getMinor());
    EXPECT_EQ(0u, requested->getSize());
    EXPECT_EQ(body.peek(), std::char_traits<char>::eof());
}

TEST(EngineHTTPClient, ErrorRepliesGiveEachCallsText) {
    struct Case {
        const char* masterText;
        std::vector<std::string> expected;  // in the order of calls()
    };
    // One expected message per calls() entry, in table order. With an empty master text the
    // result-list message keeps "Error: " with its trailing space. The download message drops its
    // ": " suffix. The system-info message never carries the text.
    const std::vector<Case> cases = {
        {"no such module",
         {"Failed to upload system info",
          "Failed to upload task group result list job name: job uuid: 5b3c5f4e-0000-4000-8000-000000000001 "
          "group id: 12 Error: no such module",
          "Failed download module file: no such module"}},
        {"",
         {"Failed to upload system info",
          "Failed to upload task group result list job name: job uuid: 5b3c5f4e-0000-4000-8000-000000000001 "
          "group id: 12 Error: ",
          "Failed download module file"}},
    };
    StandInMaster master(true);
    // One client serves every case, so an error reply must leave the client usable for the next
    // call.
    master.setReply(Reply::Error);
    EngineHTTPClient client("127.0.0.1", master.port(), 5, true);
    for (const Case& c : cases) {
        master.setErrorText(c.masterText);
        for (std::size_t i = 0; i < calls().size(); ++i) {
            EXPECT_EQ(c.expected[i], failure([&] { calls()[i].run(client); })) << calls()[i].name;
        }
    }
}

TEST(EngineHTTPClient, DownloadWithoutAModuleFileIsRefused) {
    StandInMaster master(true);
    // The download refuses a reply without an entity, while both uploads below finish without
    // throwing.
    master.setReply(Reply::NoEntity);
    EngineHTTPClient client("127.0.0.1", master.port(), 5, true);
    EXPECT_EQ("Failed download module file: Incorrect entity type",
              failure([&] { client.downloadModuleFile(std::make_shared<Module>("lib", "1.0", 1), 0, 0); }));
    // The two uploads need no entity.
    client.uploadSystemInfo(systemInfo(4000));
    client.uploadTaskGroupResultList(resultList());
}

TEST(EngineHTTPClient, BasicSchemeSendsTheConfiguredCredentials) {
    struct Case {
        const char* scheme;
        bool sends;
    };
    // As the master checks: the scheme word in any case, the password as
    // written (a ${...} in it is not expanded although the key exists).
    ConfigKey referenced("x", "expanded");
    // The lowercase and capitalised scheme words both send credentials; "none" sends no header.
    for (const Case& c : std::vector<Case>{{"basic", true}, {"Basic", true}, {"none", false}}) {
        ConfigKey scheme("security.scheme", c.scheme);
        ConfigKey user("security.basic.username", "engine");
        ConfigKey password("security.basic.password", "s3cret:${x}");
        StandInMaster master(true);
        EngineHTTPClient client("127.0.0.1", master.port(), 5, true);
        client.uploadSystemInfo(systemInfo(4000));
        const std::string header = master.requests().at(0).authorization;
        if (!c.sends) {
            EXPECT_EQ("", header) << c.scheme;
            continue;
        }
        // rfind from position 0 is a prefix test; substr(6) then skips the six characters of
        // "Basic ".
        ASSERT_EQ(0u, header.rfind("Basic ", 0)) << header;
        EXPECT_EQ("engine:s3cret:${x}", decodeBase64(header.substr(6)));
    }
}

TEST(EngineHTTPClient, DownloadFromAMasterThatRequiresCredentials) {
    StandInMaster master(true);
    master.addModuleFile("lib", "1.0", 1, "image");
    master.requireCredentials("engine", "right");
    struct Case {
        const char* password;
        const char* failure;
    };
    // A new client is built in each case so that it reads the password key set in that iteration.
    for (const Case& c : std::vector<Case>{
             {"right", ""},
             {"wrong", "Failed download module file: Failed download module request. Request authentication error."}}) {
        ConfigKey scheme("security.scheme", "basic");
        ConfigKey user("security.basic.username", "engine");
        ConfigKey password("security.basic.password", c.password);
        EngineHTTPClient client("127.0.0.1", master.port(), 5, true);
        EXPECT_EQ(c.failure,
                  failure([&] { client.downloadModuleFile(std::make_shared<Module>("lib", "1.0", 1), 0, 0); }));
    }
}

TEST(EngineHTTPClient, BasicSchemeWithoutCredentialsFailsAtConstruction) {
    ConfigKey scheme("security.scheme", "basic");
    // With the basic scheme set but no username or password keys, the constructor itself throws
    // instead of the first request.
    EXPECT_THROW(EngineHTTPClient("127.0.0.1", 4000, 5, true), Poco::NotFoundException);
}

TEST(EngineHTTPClient, PortOutsideTheSixteenBitRangeIsRefused) {
    // 65616 is 65536 + 80, whose low 16 bits equal 80, so a port narrowed by truncation would look
    // valid; the constructor must still reject it.
    for (int port : {0, -1, 65536, 65536 + 80}) {
        EXPECT_EQ("Failed create engine HTTP client. Incorrect master port: " + std::to_string(port),
                  failure([&] { EngineHTTPClient("127.0.0.1", port, 5, true); }));
    }
}

TEST(EngineHTTPClient, SilentMasterFailsAtTheDeadline) {
    StandInMaster master(true);
    master.setReply(Reply::Hang);
    EngineHTTPClient client("127.0.0.1", master.port(), 1, true);
    const Poco::Clock start;
    EXPECT_THROW(client.uploadSystemInfo(systemInfo(4000)), Poco::TimeoutException);
    // Poco::Clock counts microseconds and resolution() is ticks per second, so the bound is 10 s
    // against a 1 s timeout. That leaves margin while still catching a call that waits with no
    // deadline.
    EXPECT_LT(start.elapsed(), 10 * Poco::Clock::resolution());
}
