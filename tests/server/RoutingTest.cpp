/*
 * Starts a client port and an engine port, each with its handler factory, and sends each one GET
 * targets to check which kind of answer every route gives. expectAnswer turns an expected Answer
 * into checks on status, content type and body shape. The cases show that client paths match
 * exactly after percent-decoding, with the query and fragment ignored. Engine paths are exact too,
 * and unknown engine paths get 501. The last test shows that a body the handler never reads is not
 * parsed as a second request: the server replies once and closes.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "server/ClientRequestHandlerFactory.h"
#include "server/EngineRequestHandlerFactory.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/TempFolder.h"

using namespace vexa_server;

namespace {

// What a port answers for a target, whichever handler serves the route.
enum class Answer { Binary, Json, NotFound, NotImplemented, BadRequest };

// A target sent with GET and the kind of answer expected for it.
struct Case {
    std::string target;
    Answer answer;
};

// Both factories as the server runs them, with network byte order.
class Routing : public ::testing::Test {
protected:
    // gtest builds a new fixture for every test, so each test gets its own pair of loopback
    // servers.
    LoopbackServer client{new ClientRequestHandlerFactory(true)};
    LoopbackServer engine{new EngineRequestHandlerFactory(true)};

    // ASSERT in this void helper returns only from the helper, so the caller's loop goes on to the
    // next case. A wrong status therefore skips the content checks, which would only be noise on
    // an error reply.
    static void expectAnswer(Poco::UInt16 port, const Case& c) {
        const HttpReply reply = request(port, "GET", c.target);
        switch (c.answer) {
            case Answer::Binary: {
                ASSERT_EQ(200, reply.status) << c.target;
                EXPECT_EQ("application/octet-stream", reply.header("Content-Type")) << c.target;
                // A binary answer must also be accepted by readEnvelope, which here must not
                // throw.
                EXPECT_NO_THROW(readEnvelope(reply.body, true)) << c.target;
                break;
            }
            case Answer::Json:
                ASSERT_EQ(200, reply.status) << c.target;
                EXPECT_EQ("application/json", reply.header("Content-Type")) << c.target;
                // Checked before front(), which must not be called on an empty body.
                ASSERT_FALSE(reply.body.empty()) << c.target;
                EXPECT_EQ('{', reply.body.front()) << c.target;
                break;
            case Answer::NotFound:
                EXPECT_EQ(404, reply.status) << c.target;
                EXPECT_EQ("text/html", reply.header("Content-Type")) << c.target;
                break;
            case Answer::NotImplemented:
                EXPECT_EQ(501, reply.status) << c.target;
                break;
            case Answer::BadRequest:
                EXPECT_EQ(400, reply.status) << c.target;
                break;
        }
    }
};

}  // namespace

// Each path listed here must reach a handler whose answer has the right form: binary paths give an
// envelope and JSON paths give an object.
TEST_F(Routing, EveryClientPathReachesAHandlerOfItsForm) {
    const std::vector<Case> cases = {
        {"/binary/module_list", Answer::Binary},      {"/binary/kernel_list", Answer::Binary},
        {"/binary/kernel", Answer::Binary},           {"/binary/run_job", Answer::Binary},
        {"/binary/run_job_async", Answer::Binary},    {"/binary/job_status", Answer::Binary},
        {"/binary/job_result", Answer::Binary},       {"/binary/upload_module", Answer::Binary},
        {"/binary/upload_kernel_list", Answer::Binary}, {"/binary/remove_module", Answer::Binary},
        {"/binary/remove_kernel_list", Answer::Binary}, {"/binary/remove_kernel", Answer::Binary},
        {"/json/job_status_list", Answer::Json},      {"/json/job_status", Answer::Json},
        {"/json/device_list", Answer::Json},          {"/json/device", Answer::Json},
        {"/json/module_list", Answer::Json},          {"/json/kernel_list", Answer::Json},
        {"/json/kernel", Answer::Json},               {"/json/system_info", Answer::Json},
        {"/binary/device_list", Answer::Binary},
    };
    for (const Case& c : cases) expectAnswer(client.port(), c);
}

// The comments on the right give the rule each row shows. %6B decodes to 'k', so
// "/binary/%6Bernel" is /binary/kernel. A target that cannot be decoded gets 400 instead of 404.
TEST_F(Routing, ClientPathsMatchExactlyAfterDecoding) {
    const std::vector<Case> cases = {
        {"/binary/kernel_list?module=m&moduleType=1", Answer::Binary},  // the query is not part of the path
        {"/binary/kernel_list#part", Answer::Binary},
        {"/binary/%6Bernel", Answer::Binary},                           // decoded before the comparison
        {"/json/%6Bernel_list", Answer::Json},
        {"/binary/kernel_list/", Answer::NotFound},                     // no trailing-slash match
        {"/BINARY/kernel_list", Answer::NotFound},                      // case-sensitive
        {"/binary/Kernel", Answer::NotFound},
        {"/binary/kernel_lis", Answer::NotFound},                       // no prefix match
        {"/binary/kernel_listx", Answer::NotFound},
        {"/binary/system_info", Answer::NotFound},                      // only under /json/
        {"/binary/device", Answer::NotFound},
        {"/json/run_job", Answer::NotFound},                            // only under /binary/
        {"binary/kernel", Answer::NotFound},                            // client paths keep their slash
        {"/binary/download_module", Answer::NotFound},                  // an engine path
        {"/", Answer::NotFound},
        {"/binary/%zz", Answer::BadRequest},                            // not a URI
    };
    for (const Case& c : cases) expectAnswer(client.port(), c);
}

// The engine port matches some paths only without the leading slash and download_module only with
// it. Any other target gets 501, never 404.
TEST_F(Routing, EnginePathsAreExactAndUnknownOnesGet501) {
    const std::vector<Case> cases = {
        {"binary/upload_task_result_list", Answer::Binary},
        {"binary/upload_system_info", Answer::Binary},
        {"binary/upload_system_info?x=1", Answer::Binary},
        {"/binary/download_module", Answer::Binary},
        {"/binary/upload_system_info", Answer::NotImplemented},  // engines send it without the slash
        {"/binary/upload_task_result_list", Answer::NotImplemented},
        {"binary/download_module", Answer::NotImplemented},
        {"/binary/module_list", Answer::NotImplemented},  // a client path
        {"/nothing", Answer::NotImplemented},
    };
    for (const Case& c : cases) expectAnswer(engine.port(), c);
}

// web.path points at a temporary folder so the static-file handler has index.html to serve.
TEST_F(Routing, BodiesLeftUnreadAreNeverServedAsTheNextRequest) {
    TempFolder web;
    std::ofstream(web.path() + "/index.html") << "<html>home</html>";
    const vexa_test::ConfigKey webPath("web.path", web.path());

    // A body that is a whole request of its own, as a filter in front of the
    // port would never see it.
    const std::string inner = "GET /json/system_info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // One request sent to a port: head is only its request line, and status is the one reply
    // expected.
    struct Sent {
        const char* kind;
        Poco::UInt16 port;
        std::string head;  // request line
        int status;
    };
    const std::vector<Sent> cases = {
        {"binary list", client.port(), "POST /binary/module_list HTTP/1.1", 200},
        {"JSON list", client.port(), "POST /json/module_list HTTP/1.1", 200},
        {"binary query", client.port(), "GET /binary/job_status?uuid=u HTTP/1.1", 200},
        {"JSON view", client.port(), "GET /json/system_info HTTP/1.1", 200},
        {"body reader", client.port(), "POST /binary/run_job_async HTTP/1.1", 200},
        {"static file", client.port(), "POST /index.html HTTP/1.1", 200},
        {"static error page", client.port(), "GET /missing.html HTTP/1.1", 404},
        {"engine body reader", engine.port(), "POST binary/upload_system_info HTTP/1.1", 200},
        {"engine module download", engine.port(), "POST /binary/download_module HTTP/1.1", 200},
    };
    // The inner request is sent as the body. A handler that leaves the body unread and keeps the
    // connection open would read it as a second request and give a second reply.
    for (const Sent& c : cases) {
        SCOPED_TRACE(c.kind);
        bool closed = false;
        const std::string received = exchangeToClose(
            c.port, c.head + "\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner,
            closed);
        // find returns 0 only when the received bytes begin with this status line.
        EXPECT_EQ(0u, received.find("HTTP/1.1 " + std::to_string(c.status))) << received;
        EXPECT_EQ(1u, replyCount(received)) << received;
        EXPECT_NE(std::string::npos, received.find("Connection: Close")) << received;
        EXPECT_TRUE(closed);
    }

    // Bodyless requests keep the connection for the next one.
    const std::string last = "GET /json/system_info HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    for (const char* head : {"GET /json/module_list HTTP/1.1", "GET /index.html HTTP/1.1"}) {
        SCOPED_TRACE(head);
        bool closed = false;
        const std::string received =
            exchangeToClose(client.port(), std::string(head) + "\r\nHost: 127.0.0.1\r\n\r\n" + last, closed);
        EXPECT_EQ(2u, replyCount(received)) << received;
    }
}
