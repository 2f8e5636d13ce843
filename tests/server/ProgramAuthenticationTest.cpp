// Authentication of the six protected requests in the program itself, one
// start per setting: the authenticator is made once per process.

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "ServerProgram.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleFile.h"

namespace {

using servertest::BinaryReply;
using servertest::bytesOf;
using servertest::call;
using servertest::Credentials;

// The one kernel belongs to module "sortnetwork" 1.0 of type 0, the type reserved for system
// libraries. Once past authentication, each kernel-list request refuses it on its own checks and
// changes nothing.
std::string systemKernelList() {
    vexa_server::KernelList list;
    list.addKernel(std::make_shared<vexa_server::Kernel>("sort", "sortnetwork", "1.0", 0, ""));
    return bytesOf(list);
}

// The body is the module's bytes followed directly by one file's bytes. With type 0 an upload is
// refused as reserved. With type 1 a download finds no file, so its answer ends in a path.
std::string moduleWithFile(int type) {
    vexa_server::Module module("guarded", "1.0", type);
    vexa_server::ModuleFile file("guarded", 0, 0, {'x'});
    return bytesOf(module) + bytesOf(file);
}

// Only download_module goes to the engine port; every other protected request goes to the client
// port.
enum class Port { Client, Engine };

// A protected request that, once let through, is refused by its own checks
// (or finds nothing to download), so no row of the table changes anything.
struct Protected {
    Port port;
    std::string method;
    std::string target;
    std::string body;
    std::string refusal;        // when authentication refuses
    // NoBasicCredentials and NotSetUp append their own text to this prefix and compare the whole
    // message.
    std::string failurePrefix;  // of every other failure
    std::string afterwards;     // the start of the answer once let through
};

// Built once on the first call, so every setting sends the same serialized bodies.
const std::vector<Protected>& protectedRequests() {
    static const std::vector<Protected> requests = {
        {Port::Client, "POST", "/binary/upload_module", moduleWithFile(0),
         "Failed upload module request. Request authentication error.", "Failed to process upload module request. ",
         "Failed upload module request. Incorrect module type 0 (reserved for system libraries)"},
        {Port::Client, "POST", "/binary/upload_kernel_list", systemKernelList(),
         "Failed upload kernel list request. Request authentication error.",
         "Failed to process upload kernel list request. ",
         "Failed upload kernel list request. Can not upload system module kernels"},
        {Port::Client, "GET", "/binary/remove_module?module=sortnetwork&moduleVersion=1.0&moduleType=0", "",
         "Failed remove module request. Request authentication error.", "Failed to process remove module request. ",
         "Failed remove module request. Can not remove system module"},
        {Port::Client, "POST", "/binary/remove_kernel_list", systemKernelList(),
         "Failed remove kernel list request. Request authentication error.",
         "Failed to process remove kernel list request. ",
         "Failed remove kernel list request. Can not remove system module kernels"},
        {Port::Client, "POST", "/binary/remove_kernel",
         [] {
             // An immediately invoked lambda lets the kernel be serialized inside the brace
             // initializer.
             vexa_server::Kernel kernel("sort", "sortnetwork", "1.0", 0, "");
             return bytesOf(kernel);
         }(),
         "Failed remove kernel request. Request authentication error.", "Failed to process remove kernel request. ",
         "Failed remove kernel request. Can not remove system module kernels"},
        {Port::Engine, "POST", "/binary/download_module", moduleWithFile(1),
         "Failed download module request. Request authentication error.",
         "Failed to process download module request. ",
         "Failed to process download module request. Exception: Failed download module. Can not file module file: "},
    };
    return requests;
}

// What a request presenting these credentials is answered.
enum class Answer { LetThrough, Refused, NoBasicCredentials, NotSetUp };

// Credentials go through call() unless rawAuthorization is set. In that case the header goes out
// verbatim, which is how a Bearer header reaches the server.
struct Presented {
    const char* name;
    Credentials credentials;
    std::string rawAuthorization;  // sent as it is instead, when not empty
    Answer answer;
};

struct Setting {
    const char* name;
    // Security keys of the configuration; nothing else of it changes.
    std::map<std::string, std::string> keys;
    std::vector<Presented> presented;
    std::string startLine;  // a line the start-up logs, or empty
};

TEST(ProgramAuthentication, EachSettingDecidesEveryProtectedRequestTheSameWay) {
    const Credentials none{false};
    // The colon and the "${log.directory}" placeholder must both survive as written. The "right"
    // rows are let through only if the server compares this exact text.
    const std::string password = "pa:ss ${log.directory}";
    const Credentials right{true, "admin", password};
    // This is a prefix of the real password and must still be refused. It is also the text
    // searched for in the log, so that check covers both passwords.
    const Credentials wrongPassword{true, "admin", "pa:ss"};
    // Gives the three basic keys with only the scheme varied: "basic", "Basic" and the misspelt
    // "basci".
    const auto basic = [&password](const std::string& scheme) {
        return std::map<std::string, std::string>{
            {"security.scheme", scheme}, {"security.basic.username", "admin"}, {"security.basic.password", password}};
    };
    // Under "basic", a Bearer header fails as missing Basic credentials, not as a refusal. A
    // missing user name fails every request, even with the right credentials. An unknown scheme
    // refuses even the right credentials.
    const std::vector<Setting> settings = {
        {"no setting",
         {},
         {{"nothing", none, "", Answer::LetThrough}, {"bearer", none, "Bearer abc", Answer::LetThrough}},
         "Request authentication scheme is none: module upload, removal and download are open to anyone who "
         "reaches the ports"},
        {"basic",
         basic("basic"),
         {{"nothing", none, "", Answer::Refused},
          {"wrong password", wrongPassword, "", Answer::Refused},
          {"bearer", none, "Bearer abc", Answer::NoBasicCredentials},
          {"right", right, "", Answer::LetThrough}},
         ""},
        {"Basic in capitals",
         basic("Basic"),
         {{"nothing", none, "", Answer::Refused}, {"right", right, "", Answer::LetThrough}},
         ""},
        {"basic without a user name",
         {{"security.scheme", "basic"}, {"security.basic.password", "pw"}},
         {{"right", right, "", Answer::NotSetUp}},
         "Request authentication is not set up; protected requests fail until it is. Not found: "
         "security.basic.username"},
        {"an unknown scheme",
         basic("basci"),
         {{"nothing", none, "", Answer::Refused}, {"right", right, "", Answer::Refused}},
         "Unknown request authentication scheme \"basci\""},
    };
    // The authenticator is made once per process, so each setting needs a fresh program.
    for (const Setting& setting : settings) {
        SCOPED_TRACE(setting.name);
        ServerProgram program;
        // Removed so that "no setting" runs with no scheme key, and the other settings carry only
        // their own keys.
        program.keys().erase("security.scheme");
        for (const auto& key : setting.keys) program.keys()[key.first] = key.second;
        program.start();
        for (const Protected& request : protectedRequests()) {
            const Poco::UInt16 port = request.port == Port::Client ? program.clientPort() : program.enginePort();
            for (const Presented& p : setting.presented) {
                SCOPED_TRACE(request.target + " / " + p.name);
                std::string error;
                // Credentials are sent by call(), and its error text is compared below.
                if (p.rawAuthorization.empty()) {
                    error = call(port, request.method, request.target, request.body, p.credentials).error();
                } else {
                    // The request is built by hand with a Content-Length from the body's size,
                    // because the raw header cannot be expressed as Credentials.
                    const HttpReply raw = rawExchange(
                        port, request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " +
                                  p.rawAuthorization + "\r\nContent-Length: " + std::to_string(request.body.size()) +
                                  "\r\n\r\n" + request.body);
                    error = readEnvelope(raw.body, true).message;
                }
                switch (p.answer) {
                    case Answer::LetThrough:
                        // Position 0 means the error begins with afterwards. For download_module,
                        // the missing file's path follows that start.
                        EXPECT_EQ(0u, error.find(request.afterwards)) << error;
                        break;
                    case Answer::Refused:
                        EXPECT_EQ(request.refusal, error);
                        break;
                    case Answer::NoBasicCredentials:
                        // The Bearer header fails inside the request's processing, so the failure
                        // prefix appears in place of the refusal text.
                        EXPECT_EQ(request.failurePrefix +
                                      "No authentication information found: Basic authentication expected",
                                  error);
                        break;
                    case Answer::NotSetUp:
                        // The missing user name is reported on each request, not only at start-up.
                        EXPECT_EQ(request.failurePrefix + "Not found: security.basic.username", error);
                        break;
                }
            }
        }
        EXPECT_EQ(0, program.stop()) << program.process().output();
        const std::string log = program.log();
        // Settings with an empty startLine skip these checks.
        if (!setting.startLine.empty()) {
            const std::size_t at = log.find(setting.startLine);
            EXPECT_NE(std::string::npos, at) << log;
            // Said once, before the ports open.
            EXPECT_EQ(std::string::npos, log.find(setting.startLine, at + 1));
            // The socket set-up line marks the ports opening, so the warning comes before any
            // request can arrive.
            EXPECT_LT(at, log.find("Set-up server client communication socket"));
        }
        // "pa:ss" begins both passwords used, so neither was logged under any setting.
        EXPECT_EQ(std::string::npos, log.find("pa:ss")) << "the password is never logged";
    }
}

}  // namespace
