// The five catalogue administration handlers of the client port over loopback
// HTTP, against the catalogue, module store and master started in the test
// process.

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "catalogue/DataManager.h"
#include "catalogue/ModuleLoader.h"
#include "model/BinaryParser.h"
#include "model/EngineSystemInfo.h"
#include "model/EntityType.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"
#include "server/ClientRequestHandlerFactory.h"
#include "server/EngineRequestHandlerFactory.h"
#include "tests/master/LogCapture.h"
#include "tests/support/CatalogueDatabase.h"
#include "tests/support/StandInEngine.h"

namespace {

using servertest::BinaryReply;
using servertest::bytesOf;
using servertest::call;
using servertest::Credentials;
using vexa_server::DataManager;
using vexa_server::ModuleLoader;

// Targets of the five administration handlers on the client server and of the download handler on
// the engine server.
const std::string kUploadModule = "/binary/upload_module";
const std::string kUploadKernelList = "/binary/upload_kernel_list";
const std::string kRemoveModule = "/binary/remove_module";
const std::string kRemoveKernelList = "/binary/remove_kernel_list";
const std::string kRemoveKernel = "/binary/remove_kernel";
const std::string kDownloadModule = "/binary/download_module";

// An upload body is a Module item followed by a ModuleFile item; the defaults give version "1.0"
// and four bytes of data, and downloaded() reuses the same body as the request naming a module to
// fetch.
std::string moduleUpload(const std::string& name, int type, const std::string& version = "1.0",
                         const std::vector<char>& data = {'c', 'o', 'd', 'e'}) {
    vexa_server::Module module(name, version, type, "uploaded by a test");
    vexa_server::ModuleFile file("client side name", 7, 5, data);
    return bytesOf(module) + bytesOf(file);
}

// Every kernel is version "1.0", the version kernelsOf looks up.
std::shared_ptr<vexa_server::Kernel> kernel(const std::string& name, const std::string& module, int type) {
    return std::make_shared<vexa_server::Kernel>(name, module, "1.0", type, "a kernel");
}

// Serializes the kernels as one KernelList item; an empty vector gives an empty list, which the
// handlers accept as no error.
std::string kernelListOf(const std::vector<std::shared_ptr<vexa_server::Kernel>>& kernels) {
    vexa_server::KernelList list;
    for (const auto& k : kernels) list.addKernel(k);
    return bytesOf(list);
}

// Values go into the query unescaped, so a test controls each parameter's exact text, including a
// non-numeric type such as "abc".
std::string removeTarget(const std::string& name, const std::string& version, const std::string& type) {
    return kRemoveModule + "?module=" + name + "&moduleVersion=" + version + "&moduleType=" + type;
}

// Asks the catalogue, while hasFiles checks the module's file path on disk; the two can disagree,
// which the leftover and shared-folder tests rely on.
bool stored(const std::string& name, int type, const std::string& version = "1.0") {
    return bool(DataManager::getInstance()->getModule(name, version, type));
}

bool hasFiles(const std::string& name, int type, const std::string& version = "1.0") {
    return Poco::File(ModuleLoader::getInstance()->getModuleFilePath(name, version, type)).exists();
}

// Reads kernels of version "1.0" only; the zero counts below show that a module with no kernels,
// even a removed one, still yields an empty list.
std::size_t kernelsOf(const std::string& module, int type) {
    return DataManager::getInstance()->getKernelList(module, "1.0", type)->getKernelList().size();
}

// Everything the handlers can change: the three tables and the module folder.
std::string catalogueState() {
    // Used as a before-and-after snapshot: equal strings mean the row counts of module, kernel and
    // kernel_parameter and the entries of the module folder are unchanged.
    const CatalogueDatabase& db = servertest::database();
    std::string state = std::to_string(db.count("SELECT count(*) FROM module")) + "/" +
                        std::to_string(db.count("SELECT count(*) FROM kernel")) + "/" +
                        std::to_string(db.count("SELECT count(*) FROM kernel_parameter")) + " files:";
    std::vector<std::string> names;
    if (Poco::File(servertest::moduleFolder()).exists()) Poco::File(servertest::moduleFolder()).list(names);
    for (const auto& name : names) state += " " + name;
    return state;
}

class CatalogueAdministration : public ::testing::Test {
protected:
    // Each test starts the in-process master before it sends any request to the servers.
    void SetUp() override { servertest::startMaster(); }

    BinaryReply post(const std::string& target, const std::string& body, const Credentials& credentials = {}) {
        return call(client.port(), "POST", target, body, credentials);
    }
    BinaryReply get(const std::string& target, const Credentials& credentials = {}) {
        return call(client.port(), "GET", target, std::string(), credentials);
    }

    // Declared before the servers: lines their threads write are recorded
    // until the servers have joined them.
    LogCapture kernelListLog{"UploadKernelListRequestHandler"};
    // The client server answers the administration paths and module_list; the engine server
    // answers download_module and upload_system_info.
    LoopbackServer client{new vexa_server::ClientRequestHandlerFactory(true)};
    LoopbackServer engine{new vexa_server::EngineRequestHandlerFactory(true)};
};

TEST_F(CatalogueAdministration, EveryProtectedPathRefusesWithoutValidCredentialsAndChangesNothing) {
    // Something for each request to change if it got through.
    ASSERT_TRUE(post(kUploadModule, moduleUpload("guarded", 1)).succeeded());
    ASSERT_TRUE(post(kUploadKernelList, kernelListOf({kernel("k", "guarded", 1)})).succeeded());

    struct Path {
        Poco::UInt16 port;
        std::string method;
        std::string target;
        std::string body;
        std::string refusal;
        std::string failurePrefix;
    };
    // Each path pairs the refusal text for bad Basic credentials with the prefix used when the
    // handler processes the request and fails, which is what a non-Basic Authorization header
    // leads to.
    const std::vector<Path> paths = {
        {client.port(), "POST", kUploadModule, moduleUpload("guarded-new", 1),
         "Failed upload module request. Request authentication error.", "Failed to process upload module request. "},
        {client.port(), "POST", kUploadKernelList, kernelListOf({kernel("k2", "guarded", 1)}),
         "Failed upload kernel list request. Request authentication error.",
         "Failed to process upload kernel list request. "},
        {client.port(), "GET", removeTarget("guarded", "1.0", "1"), "",
         "Failed remove module request. Request authentication error.", "Failed to process remove module request. "},
        {client.port(), "POST", kRemoveKernelList, kernelListOf({kernel("k", "guarded", 1)}),
         "Failed remove kernel list request. Request authentication error.",
         "Failed to process remove kernel list request. "},
        {client.port(), "POST", kRemoveKernel, bytesOf(*kernel("k", "guarded", 1)),
         "Failed remove kernel request. Request authentication error.", "Failed to process remove kernel request. "},
        {engine.port(), "POST", kDownloadModule, moduleUpload("guarded", 1),
         "Failed download module request. Request authentication error.",
         "Failed to process download module request. "},
    };
    struct Presented {
        const char* name;
        Credentials credentials;
        bool refusal;  // else the failure prefix and the framework's text
    };
    // All four credential sets must end in the same refusal: "no header" sends no Authorization at
    // all, and the others send Basic credentials that do not match, one with a password holding a
    // colon and the user name.
    const std::vector<Presented> presented = {
        {"no header", {false}, true},
        {"wrong password", {true, servertest::kUser, "wrong"}, true},
        {"wrong user", {true, "someone", servertest::kPassword}, true},
        {"password expanded", {true, servertest::kUser, std::string("pass:word ") + servertest::kUser}, true},
    };
    // The snapshot is taken after the seeding uploads, so any change a refused request makes shows
    // up in the comparison at the end.
    const std::string before = catalogueState();
    for (const Path& path : paths) {
        for (const Presented& p : presented) {
            SCOPED_TRACE(path.target + " / " + p.name);
            const BinaryReply reply = call(path.port, path.method, path.target, path.body, p.credentials);
            EXPECT_EQ(200, reply.status);
            EXPECT_EQ(path.refusal, reply.error());
            // Refused requests close the connection, unlike the successes in
            // ASuccessKeepsTheConnection.
            EXPECT_FALSE(reply.keepAlive);
        }
        SCOPED_TRACE(path.target + " / other scheme");
        // Credentials of another scheme are no Basic credentials at all.
        std::string request = path.method + " " + path.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              "Authorization: Bearer abc\r\nContent-Length: " + std::to_string(path.body.size()) +
                              "\r\n\r\n" + path.body;
        const HttpReply raw = rawExchange(path.port, request);
        EXPECT_EQ(200, raw.status);
        // This reply is not the refusal text: it is the failure prefix followed by the framework's
        // text for an absent Basic header.
        EXPECT_EQ(path.failurePrefix + "No authentication information found: Basic authentication expected",
                  readEnvelope(raw.body, true).message);
    }
    // No path changed anything: the seeded module and its one kernel are still stored.
    EXPECT_EQ(before, catalogueState());
    EXPECT_TRUE(stored("guarded", 1));
    EXPECT_EQ(1u, kernelsOf("guarded", 1));
}

TEST_F(CatalogueAdministration, UnreadBodyBytesAreNeverTakenForTheNextRequest) {
    // The bytes left in the body look like a request of its own.
    const std::string inner = "GET " + removeTarget("kept", "1.0", "1") +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic x\r\n\r\n";
    // "kept" gives the inner remove request a real target.
    ASSERT_TRUE(post(kUploadModule, moduleUpload("kept", 1)).succeeded());
    Poco::Net::HTTPRequest withCredentials;
    // Fills the Authorization header of a scratch request with valid Basic credentials, whose
    // value the second case copies into its raw header.
    Poco::Net::HTTPBasicCredentials(servertest::kUser, servertest::kPassword).authenticate(withCredentials);
    const struct {
        const char* name;
        std::string authorization;  // header line, or empty
        std::string entity;         // what precedes the inner request in the body
        std::string message;
    } cases[] = {
        {"refused before the body is read", "", "", "Failed upload module request. Request authentication error."},
        {"a success whose body is longer than its entity",
         "Authorization: " + withCredentials.get("Authorization") + "\r\n", moduleUpload("smuggler", 1), ""},
    };
    // In the first case the handler refuses before reading the body, so every body byte is left
    // unread; in the second a valid upload's Content-Length also covers the inner request after
    // the module and file items.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = c.entity + inner;
        const std::string bytes = "POST " + kUploadModule + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.authorization +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;

        // A raw socket collects everything the server sends on this one connection; the 10-second
        // receive timeout bounds the wait if the server never closes it.
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", client.port()));
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        socket.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
        std::string received;
        char buffer[4096];
        // Reads until receiveBytes returns 0, which happens once the server has closed the
        // connection.
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }

        // One reply, then the server closed the connection.
        EXPECT_EQ(0u, received.find("HTTP/1.1 200"));
        // Searching from position 1 skips the first status line; a second one would mean the
        // leftover bytes were answered as a request.
        EXPECT_EQ(std::string::npos, received.find("HTTP/1.1", 1)) << received;
        EXPECT_NE(std::string::npos, received.find("Connection: Close"));
        if (!c.message.empty()) {
            EXPECT_NE(std::string::npos, received.find(c.message));
        }
    }
    // The upload in the second case went through, so the extra body bytes did not make its valid
    // entity fail.
    EXPECT_TRUE(stored("smuggler", 1));
}

TEST_F(CatalogueAdministration, ASuccessKeepsTheConnection) {
    // A successful call leaves the connection open, for the POST handler and the GET handler
    // alike.
    EXPECT_TRUE(post(kUploadModule, moduleUpload("alive", 1)).keepAlive);
    EXPECT_TRUE(get(removeTarget("alive", "1.0", "1")).keepAlive);
}

TEST_F(CatalogueAdministration, ModulesAndKernelsGoInAndOutAgain) {
    vexa_test::StandInEngine standIn(true);
    {
        vexa_server::EngineSystemInfo info(standIn.port(), "stand-in");
        info.setSystemStatus(true);
        ASSERT_TRUE(call(engine.port(), "POST", "binary/upload_system_info", bytesOf(info)).succeeded());
    }

    // The data holds a zero byte and a newline so the comparison shows the file is stored and read
    // back byte for byte.
    const std::vector<char> data = {'\0', 'p', 't', 'x', '\n'};
    BinaryReply reply = post(kUploadModule, moduleUpload("round", 2, "1.0", data));
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    // A successful upload returns an envelope that carries no entity.
    EXPECT_EQ(vexa_server::ENTITY_NONE, reply.envelope->getEntityType());
    auto module = DataManager::getInstance()->getModule("round", "1.0", 2);
    ASSERT_TRUE(module);
    EXPECT_EQ("uploaded by a test", module->getDescription());
    // The lookup file carries the same two numbers as the uploaded file, 7 and 5, and no data.
    auto file = ModuleLoader::getInstance()->getModuleFile(module, std::make_shared<vexa_server::ModuleFile>("", 7, 5));
    EXPECT_EQ(data, std::vector<char>(file->getData(), file->getData() + file->getSize()));

    // Three kernels of module "round" type 2; removing "b" brings the count to 2, and the list
    // removal below brings it to 1.
    reply = post(kUploadKernelList, kernelListOf({kernel("a", "round", 2), kernel("b", "round", 2), kernel("c", "round", 2)}));
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    EXPECT_EQ(3u, kernelsOf("round", 2));

    reply = post(kRemoveKernel, bytesOf(*kernel("b", "round", 2)));
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    EXPECT_EQ(2u, kernelsOf("round", 2));
    EXPECT_FALSE(DataManager::getInstance()->getKernel("round", "1.0", 2, "b"));

    // The list names a kernel that was never stored, yet the call succeeds and removes only "a".
    reply = post(kRemoveKernelList, kernelListOf({kernel("a", "round", 2), kernel("never stored", "round", 2)}));
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    EXPECT_EQ(1u, kernelsOf("round", 2));

    // Counted before the removal so that exactly one new request can be put down to it.
    const std::size_t before = standIn.requests().size();
    reply = get(removeTarget("round", "1.0", "2"));
    ASSERT_TRUE(reply.succeeded()) << reply.error();
    EXPECT_FALSE(stored("round", 2));
    EXPECT_FALSE(hasFiles("round", 2));
    EXPECT_EQ(0u, kernelsOf("round", 2));
    // Every available engine is asked to clear what it has loaded.
    const auto requests = standIn.requests();
    ASSERT_EQ(before + 1, requests.size());
    EXPECT_EQ("/binary/clear_module", requests.back().target);

    // Once removed, the module can be uploaded again.
    EXPECT_TRUE(post(kUploadModule, moduleUpload("round", 2)).succeeded());

    // Reported again without the setSystemStatus(true) call, so its record no longer carries the
    // status set at the start of this test.
    vexa_server::EngineSystemInfo gone(standIn.port(), "stand-in");
    call(engine.port(), "POST", "binary/upload_system_info", bytesOf(gone));
}

// Empty lists, a kernel of an unknown module and removal of an unknown module all succeed and
// leave the catalogue and the folder as they were.
TEST_F(CatalogueAdministration, EmptyKernelListsAndUnknownKernelsAreNoError) {
    const std::string before = catalogueState();
    EXPECT_TRUE(post(kUploadKernelList, kernelListOf({})).succeeded());
    EXPECT_TRUE(post(kRemoveKernelList, kernelListOf({})).succeeded());
    EXPECT_TRUE(post(kRemoveKernel, bytesOf(*kernel("nothing", "nowhere", 1))).succeeded());
    EXPECT_TRUE(get(removeTarget("nowhere", "1.0", "3")).succeeded());
    EXPECT_EQ(before, catalogueState());
}

TEST_F(CatalogueAdministration, RefusalsOfSystemModulesAndBadInput) {
    ASSERT_TRUE(post(kUploadModule, moduleUpload("refusals", 1)).succeeded());
    struct Case {
        std::string method;
        std::string target;
        std::string body;
        std::string error;
    };
    // For moduleType, "abc" parses to 0 (as the QueryNumber cases show) and is refused as a system
    // module, while 7, -1 and 99999999999, which clamps to 2147483647, are refused as incorrect.
    // The POST to remove_module sees no query parameters, so it fails on the first one checked,
    // module.
    const std::vector<Case> cases = {
        {"POST", kUploadModule, moduleUpload("system", 0),
         "Failed upload module request. Incorrect module type 0 (reserved for system libraries)"},
        {"POST", kUploadModule, moduleUpload("", 1), "Failed upload module request. Module validation error"},
        {"POST", kUploadModule, moduleUpload("noversion", 1, ""), "Failed upload module request. Module validation error"},
        {"POST", kUploadKernelList,
         kernelListOf({kernel("a", "refusals", 1), kernel("b", "sortnetwork", 0), kernel("c", "refusals", 1)}),
         "Failed upload kernel list request. Can not upload system module kernels"},
        {"POST", kUploadKernelList, kernelListOf({kernel("", "refusals", 1)}),
         "Failed upload kernel list request. Kernel list validation error"},
        {"POST", kRemoveKernelList, kernelListOf({kernel("a", "refusals", 1), kernel("b", "sortnetwork", 0)}),
         "Failed remove kernel list request. Can not remove system module kernels"},
        {"POST", kRemoveKernelList, kernelListOf({kernel("a", "", 1)}),
         "Failed remove kernel list request. Kernel list validation error"},
        {"POST", kRemoveKernel, bytesOf(*kernel("b", "sortnetwork", 0)),
         "Failed remove kernel request. Can not remove system module kernels"},
        {"POST", kRemoveKernel, bytesOf(*kernel("", "refusals", 1)),
         "Failed remove kernel request. Kernel validation error"},
        {"GET", removeTarget("sortnetwork", "1.0", "0"), "", "Failed remove module request. Can not remove system module"},
        {"GET", removeTarget("refusals", "1.0", "abc"), "", "Failed remove module request. Can not remove system module"},
        {"GET", removeTarget("refusals", "1.0", "7"), "", "Failed remove module request. ModuleType parameter is incorrect"},
        {"GET", removeTarget("refusals", "1.0", "-1"), "", "Failed remove module request. ModuleType parameter is incorrect"},
        {"GET", removeTarget("refusals", "1.0", "99999999999"), "",
         "Failed remove module request. ModuleType parameter is incorrect"},
        {"GET", kRemoveModule + "?moduleVersion=1.0&moduleType=1", "", "Failed remove module request. Module parameter is empty"},
        {"GET", kRemoveModule + "?module=refusals&moduleType=1", "",
         "Failed remove module request. ModuleVersion parameter is empty"},
        {"GET", kRemoveModule + "?module=refusals&moduleVersion=1.0", "",
         "Failed remove module request. ModuleType parameter is empty"},
        {"POST", removeTarget("refusals", "1.0", "1"), "", "Failed remove module request. Module parameter is empty"},
    };
    // Taken after the seeding upload so that no case, including the lists mixing valid kernels
    // with a system one, may store or remove anything.
    const std::string before = catalogueState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const BinaryReply reply = call(client.port(), c.method, c.target, c.body);
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ(c.error, reply.error());
    }
    EXPECT_EQ(before, catalogueState());
    EXPECT_TRUE(stored("refusals", 1));
}

TEST_F(CatalogueAdministration, ASecondUploadOfAModuleIsRefusedByTheStore) {
    ASSERT_TRUE(post(kUploadModule, moduleUpload("twice", 2)).succeeded());
    const std::string before = catalogueState();
    // A file for another compute capability meets the same folder.
    vexa_server::Module module("twice", "1.0", 2);
    // Other numbers than moduleUpload's 7 and 5 but the same name, version and type, so the save
    // meets the folder twice_1.0_2 the first upload made.
    vexa_server::ModuleFile other("client side name", 8, 6, {'x'});
    const BinaryReply reply = post(kUploadModule, bytesOf(module) + bytesOf(other));
    const std::string prefix = "Failed to process upload module request. Exception: Failed save module. Directory: " +
                               servertest::moduleFolder() + "/twice_1.0_2";
    // The message must start with the prefix and folder path; the rest is only checked for "
    // already exist".
    EXPECT_EQ(0u, reply.error().find(prefix)) << reply.error();
    EXPECT_NE(std::string::npos, reply.error().find(" already exist")) << reply.error();
    EXPECT_EQ(before, catalogueState());
    // Still exactly one catalogue row for "twice".
    EXPECT_EQ(1, servertest::database().count("SELECT count(*) FROM module WHERE name = 'twice'"));
}

TEST_F(CatalogueAdministration, AFailedCatalogueStepRemovesTheFilesTheUploadSaved) {
    const CatalogueDatabase& db = servertest::database();
    // Renaming the module table makes the catalogue step of the upload fail; the table is renamed
    // back before any check so the retry below and later tests find it again.
    db.execute("ALTER TABLE module RENAME TO module_aside");
    const BinaryReply reply = post(kUploadModule, moduleUpload("orphan", 1));
    db.execute("ALTER TABLE module_aside RENAME TO module");

    EXPECT_EQ(0u, reply.error().find("Failed to process upload module request. ")) << reply.error();
    // The files saved by the failed upload were removed.
    EXPECT_FALSE(hasFiles("orphan", 1));
    // Nothing blocks the next attempt.
    const BinaryReply again = post(kUploadModule, moduleUpload("orphan", 1));
    EXPECT_TRUE(again.succeeded()) << again.error();
    EXPECT_TRUE(stored("orphan", 1));
}

TEST_F(CatalogueAdministration, AKernelListNamingAMissingModuleStoresNothing) {
    ASSERT_TRUE(post(kUploadModule, moduleUpload("present", 3)).succeeded());
    const std::string before = catalogueState();
    // The first kernel names a stored module and the second an absent one; the whole list is
    // refused, so "first" is not stored either.
    const BinaryReply reply =
        post(kUploadKernelList, kernelListOf({kernel("first", "present", 3), kernel("second", "absent", 3)}));
    EXPECT_EQ("Failed to process upload kernel list request. Exception: Failed created kernel list. Can not find "
              "module name: absent module version: 1.0 module type: 3",
              reply.error());
    EXPECT_EQ(before, catalogueState());
    EXPECT_EQ(0u, kernelsOf("present", 3));
}

TEST_F(CatalogueAdministration, NamesFromTheRequestAreLoggedWithoutTheirControlBytes) {
    // The module name carries CR LF; no such module exists, so the failure text repeats the name.
    const BinaryReply reply = post(kUploadKernelList, kernelListOf({kernel("k", "absent\r\nforged line", 3)}));
    const std::string text = "Failed to process upload kernel list request. Exception: Failed created kernel list. "
                             "Can not find module name: absent\r\nforged line module version: 1.0 module type: 3";
    // The client gets the text as it is; the log gets one line.
    EXPECT_EQ(text, reply.error());
    // In the log the two bytes are written as \x0D\x0A, so the message stays one line and is
    // counted exactly once at error priority.
    EXPECT_EQ(1, kernelListLog.count(Poco::Message::PRIO_ERROR,
                                     "Failed to process upload kernel list request. Exception: Failed created kernel "
                                     "list. Can not find module name: absent\\x0D\\x0Aforged line module version: "
                                     "1.0 module type: 3"));
}

// What an engine gets for the module, or the failure text.
std::string downloaded(Poco::UInt16 enginePort, const std::string& name, const std::string& version) {
    // The download request body names the module with the same Module and ModuleFile items an
    // upload uses.
    const BinaryReply reply = call(enginePort, "POST", kDownloadModule, moduleUpload(name, 1, version));
    if (!reply.succeeded()) return reply.error();
    auto file = std::dynamic_pointer_cast<vexa_server::ModuleFile>(reply.envelope->getEntity());
    // "(no file)" marks a success whose entity is not a ModuleFile.
    return file ? std::string(file->getData(), file->getSize()) : "(no file)";
}

bool listed(Poco::UInt16 clientPort, const std::string& name) {
    // Gives false when the reply has no envelope or its entity is not a ModuleList.
    const BinaryReply reply = call(clientPort, "GET", "/binary/module_list");
    auto modules = reply.envelope ? std::dynamic_pointer_cast<vexa_server::ModuleList>(reply.envelope->getEntity())
                                  : nullptr;
    if (!modules) return false;
    for (const auto& module : modules->getModules()) {
        if (module->getName() == name) return true;
    }
    return false;
}

// A module file's data item sent as a count alone (presence byte 0, no
// bytes): what a client that never had the file's bytes can still send.
std::string bareCountFile(int count) {
    // Built field by field so the data item can be written as an array from a null pointer with
    // any count; the name and the numbers 7 and 5 match the file moduleUpload builds.
    std::ostringstream out;
    vexa_server::BinaryParser items(out, true);
    items.serialize(std::string("client side name"));
    items.serialize(7);
    items.serialize(5);
    items.serialize(static_cast<char>(1));
    items.serializeArray(static_cast<const char*>(nullptr), count);
    return out.str();
}

TEST_F(CatalogueAdministration, AModuleFileWithoutBytesIsRefusedAndNothingIsStored) {
    vexa_server::ModuleFile noData("client side name", 7, 5);
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"a bare count of 4", bareCountFile(4)},
        {"a bare count of 2^31 - 1", bareCountFile(std::numeric_limits<std::int32_t>::max())},
        {"no data item", bytesOf(noData)},
    };
    const std::string before = catalogueState();
    // Each variant must end in the same refusal and leave no trace: an unchanged snapshot, no
    // listing and a failed download.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vexa_server::Module module("hollow", "1.0", 1);
        const BinaryReply reply = post(kUploadModule, bytesOf(module) + c.file);
        EXPECT_EQ(200, reply.status);
        EXPECT_EQ("Failed upload module request. Module file carries no data", reply.error());
        EXPECT_EQ(before, catalogueState());
        EXPECT_FALSE(listed(client.port(), "hollow"));
        EXPECT_EQ(0u, downloaded(engine.port(), "hollow", "1.0").find("Failed to process download module request. "));
    }
    // Nothing was left to stand in the way of the module's real upload.
    const std::string bytes = "module code";
    // The same name, version and type then upload and download normally, so the refused attempts
    // left no folder or row behind.
    EXPECT_TRUE(post(kUploadModule, moduleUpload("hollow", 1, "1.0", {bytes.begin(), bytes.end()})).succeeded());
    EXPECT_EQ(bytes, downloaded(engine.port(), "hollow", "1.0"));
}

// A folder without its catalogue entry, as a crash or a failed clean-up
// leaves it: the next upload replaces it and the next removal takes it.
TEST_F(CatalogueAdministration, ALeftoverFolderGivesWayToTheNextUploadOrRemoval) {
    const std::string fresh = "fresh bytes";
    const struct {
        const char* name;
        bool upload;
    } cases[] = {{"leftover-upload", true}, {"leftover-remove", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Folder and file names follow name_version_type, as the paths in the store's error texts
        // show, giving "leftover-upload_1.0_1" here.
        const std::string component = std::string(c.name) + "_1.0_1";
        const std::string folder = servertest::moduleFolder() + "/" + component;
        // The folder, a stale module file and a ".part" file are made by hand, with no catalogue
        // row.
        Poco::File(folder).createDirectories();
        std::ofstream(folder + "/" + component) << "stale bytes";
        std::ofstream(folder + "/" + component + ".part") << "stale fragment";
        // Never served: the catalogue does not hold it.
        EXPECT_EQ(0u, downloaded(engine.port(), c.name, "1.0").find("Failed to process download module request. "));

        if (c.upload) {
            const BinaryReply reply = post(kUploadModule, moduleUpload(c.name, 1, "1.0", {fresh.begin(), fresh.end()}));
            ASSERT_TRUE(reply.succeeded()) << reply.error();
            EXPECT_TRUE(stored(c.name, 1));
            EXPECT_TRUE(listed(client.port(), c.name));
            EXPECT_EQ(fresh, downloaded(engine.port(), c.name, "1.0"));
            // The upload replaced the folder's contents, the stale ".part" file included.
            EXPECT_FALSE(Poco::File(folder + "/" + component + ".part").exists());
        } else {
            const BinaryReply reply = get(removeTarget(c.name, "1.0", "1"));
            ASSERT_TRUE(reply.succeeded()) << reply.error();
            // Removal takes the whole folder although the catalogue never held the module.
            EXPECT_FALSE(Poco::File(folder).exists());
        }
    }
}

// "pair_b" version "c" and "pair" version "b_c" have one folder name: the
// first one uploaded keeps it, and the other is neither stored nor served.
TEST_F(CatalogueAdministration, ModulesWithOneFolderNameNeverShareAFile) {
    const std::string first = "first module's bytes";
    // "pair_b" version "c" type 1 maps to the folder pair_b_c_1, the same folder the next upload
    // maps to.
    ASSERT_TRUE(post(kUploadModule, moduleUpload("pair_b", 1, "c", {first.begin(), first.end()})).succeeded());

    const BinaryReply reply = post(kUploadModule, moduleUpload("pair", 1, "b_c", {'x'}));
    EXPECT_EQ("Failed to process upload module request. Exception: Failed save module. Directory: " +
                  servertest::moduleFolder() + "/pair_b_c_1/ already exist",
              reply.error());
    EXPECT_FALSE(stored("pair", 1, "b_c"));
    // The download of the second module fails with the shared folder's file path in its text,
    // while the first module is still served its own bytes.
    EXPECT_EQ("Failed to process download module request. Exception: Failed download module. Can not file module "
              "file: " + servertest::moduleFolder() + "/pair_b_c_1/pair_b_c_1",
              downloaded(engine.port(), "pair", "b_c"));
    EXPECT_EQ(first, downloaded(engine.port(), "pair_b", "c"));
}

TEST_F(CatalogueAdministration, RemovingAModuleTheCatalogueLacksLeavesASharedFolderAlone) {
    // "a" version "b_c" and "a_b" version "c" have one folder name.
    ASSERT_TRUE(post(kUploadModule, moduleUpload("share", 1, "b_c")).succeeded());
    // "share_b" version "c" maps to the same folder share_b_c_1 as the stored module; the
    // catalogue has no such module, so the removal succeeds while the folder and the stored module
    // stay.
    const BinaryReply reply = get(removeTarget("share_b", "c", "1"));
    EXPECT_TRUE(reply.succeeded()) << reply.error();
    EXPECT_TRUE(hasFiles("share", 1, "b_c"));
    EXPECT_TRUE(stored("share", 1, "b_c"));
}

}  // namespace
