// The program against requests whose framing a front end before it might
// read otherwise, and against unusual but lawful ones, on both ports over
// loopback: the first get one refusal and a closed connection, never an
// answer to what hides in their bodies; the others get the answer HTTP/1.1
// gives them.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "JobClient.h"
#include "ServerProgram.h"
#include "model/TaskGroupResultList.h"

namespace {

// Which of the program's two listening ports a case is sent to.
enum class Port { Client, Engine };

Poco::UInt16 portOf(const ServerProgram& program, Port port) {
    return port == Port::Client ? program.clientPort() : program.enginePort();
}

const char* nameOf(Port port) { return port == Port::Client ? "client port" : "engine port"; }

// Per port: a request with a body, and a request answered at once that hides
// in the bodies.
struct PortRequests {
    // post is a request head without its closing empty line, so a case can add header fields and
    // then "\r\n"; hidden is a complete request with no body.
    Port port;
    std::string post;
    std::string hidden;
};

// Each hidden request gets an immediate answer on its port, so any second status line in the
// output shows that the hidden request was read as a request.
const PortRequests kPorts[] = {
    {Port::Client, "POST /binary/module_list HTTP/1.1\r\nHost: 127.0.0.1\r\n",
     "GET /json/system_info HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
    {Port::Engine, "POST binary/upload_system_info HTTP/1.1\r\nHost: 127.0.0.1\r\n",
     "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
};

// Keeps failure messages short, because received can hold a whole reply body.
std::string summary(const std::string& received) { return received.substr(0, 300); }

}  // namespace

// Each case sends post, its framing fields, the empty line, its body and then hidden, all on one
// connection. Conflicting or malformed lengths must get 400, and each of these transfer codings
// must get 501.
TEST(RequestForm, AmbiguousFramingsGetOneRefusalAndTheConnectionCloses) {
    struct FramingCase {
        const char* what;
        std::string fields;  // given the hidden request's length
        std::string body;    // before the hidden request
        int status;
    };
    ServerProgram program;
    program.start();
    for (const PortRequests& port : kPorts) {
        // On the client port hidden is 51 bytes, so "Content-Length: 0" and "Content-Length: 51"
        // allow two readings: an empty body followed by the hidden request, or a body that is the
        // hidden request.
        const std::string length = std::to_string(port.hidden.size());
        // The chunked cases carry "0\r\n\r\n", an empty last chunk, so a server that read the body
        // as chunked would take the hidden request as the next one.
        const std::vector<FramingCase> cases = {
            {"differing lengths", "Content-Length: 0\r\nContent-Length: " + length + "\r\n", "", 400},
            {"a length with a comma", "Content-Length: 0,0\r\n", "", 400},
            {"a length with a plus sign", "Content-Length: +0\r\n", "", 400},
            {"white space before the colon", "Content-Length : " + length + "\r\n", "", 400},
            {"a length in an encoded word", "Content-Length: =?UTF-8?Q?" + length + "?=\r\n", "", 400},
            {"a line that begins with a bare CR", "\rContent-Length: " + length + "\r\n", "", 400},
            {"gzip", "Transfer-Encoding: gzip\r\n", "", 501},
            {"chunked in an encoded word", "Transfer-Encoding: =?UTF-8?B?Y2h1bmtlZA==?=\r\n", "0\r\n\r\n", 501},
            {"gzip, then chunked", "Transfer-Encoding: gzip, chunked\r\n", "0\r\n\r\n", 501},
            {"chunked, then identity", "Transfer-Encoding: chunked, identity\r\n", "0\r\n\r\n", 501},
            {"a second coding line", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "0\r\n\r\n", 501},
        };
        for (const FramingCase& c : cases) {
            SCOPED_TRACE(std::string(nameOf(port.port)) + ": " + c.what);
            bool closed = false;
            const std::string received =
                exchangeToClose(portOf(program, port.port), port.post + c.fields + "\r\n" + c.body + port.hidden, closed);
            // rfind with position 0 can only match at the start, so this checks that the reply
            // begins with the expected status line.
            EXPECT_EQ(0u, received.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0)) << summary(received);
            // Counted by status line: a refusal's body runs to the close, so a
            // reply to the hidden request would hide in it.
            EXPECT_EQ(1u, replyCount(received)) << summary(received);
            // The refusal must end the connection, so nothing after it is read.
            EXPECT_TRUE(closed);
        }
    }
    // stop is checked once, after every case has run against the same program.
    EXPECT_EQ(0, program.stop());
}

TEST(RequestForm, UnusualRequestsGetTheAnswersHttpGivesThem) {
    struct UnusualCase {
        const char* what;
        Port port;
        std::string bytes;  // the last request asks for the connection to close, or is refused
        std::vector<int> statuses;
        const char* version;  // of the replies
    };
    ServerProgram program;
    program.start();
    const std::string host = "Host: 127.0.0.1\r\n";
    // These serialized objects give real bodies for the POST requests each port accepts.
    auto job = JobClient::scaleJob("unusual", "absent", 1, 1);
    const std::string jobBody = servertest::bytesOf(*job);
    vexa_server::TaskGroupResultList results(1, "no job", "no-uuid");
    const std::string resultBody = servertest::bytesOf(results);
    // runJob has no Connection: close, so the connection stays open for the request that follows
    // it.
    const std::string runJob = "POST /binary/run_job_async HTTP/1.1\r\n" + host +
                               "Content-Length: " + std::to_string(jobBody.size()) + "\r\n\r\n" + jobBody;
    const std::string uploadResults = "POST binary/upload_task_result_list HTTP/1.1\r\n" + host +
                                      "Content-Length: " + std::to_string(resultBody.size()) + "\r\n\r\n" + resultBody;
    const std::string closingList = "GET /json/module_list HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    const std::string closingNothing = "GET /nothing HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
    // Twenty nines, 99999999999999999999, is larger than the largest 63-bit value,
    // 9223372036854775807, which has only 19 digits.
    const std::string nines(20, '9');

    // HTTP/2.0 and a later HTTP/1 minor version are answered as HTTP/1.1, while HTTP/1.0 requests
    // are answered as HTTP/1.0. On the engine port, GET /nothing gets 501 and the result upload
    // gets 200.
    const std::vector<UnusualCase> cases = {
        {"an empty line before the request", Port::Client, "\r\n" + closingList, {200}, "HTTP/1.1"},
        {"an empty line before the request", Port::Engine, "\r\n" + closingNothing, {501}, "HTTP/1.1"},
        {"an empty line after a body, then the next request", Port::Client, runJob + "\r\n" + closingList,
         {200, 200}, "HTTP/1.1"},
        {"an empty line after a body, then the next request", Port::Engine, uploadResults + "\r\n" + closingNothing,
         {200, 501}, "HTTP/1.1"},
        {"a length in letters", Port::Client, "POST /binary/module_list HTTP/1.1\r\nContent-Length: abc\r\n\r\n", {400},
         "HTTP/1.1"},
        {"a length in hexadecimal", Port::Engine,
         "POST binary/upload_system_info HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", {400}, "HTTP/1.1"},
        {"a length past 63 bits", Port::Client,
         "POST /binary/module_list HTTP/1.1\r\nContent-Length: " + nines + "\r\n\r\n", {400}, "HTTP/1.1"},
        {"a length past 63 bits", Port::Engine,
         "POST binary/upload_system_info HTTP/1.1\r\nContent-Length: " + nines + "\r\n\r\n", {400}, "HTTP/1.1"},
        {"HTTP/2.0", Port::Client, "GET /json/module_list HTTP/2.0\r\n\r\n", {505}, "HTTP/1.1"},
        {"HTTP/2.0", Port::Engine, "GET /nothing HTTP/2.0\r\n\r\n", {505}, "HTTP/1.1"},
        {"a version that is none", Port::Client, "GET /json/module_list XYZ\r\n\r\n", {400}, "HTTP/1.1"},
        {"a version that is none", Port::Engine, "POST binary/upload_system_info XYZ\r\n\r\n", {400}, "HTTP/1.1"},
        {"a later HTTP/1 minor version", Port::Client,
         "GET /json/module_list HTTP/1.7\r\nConnection: close\r\n\r\n", {200}, "HTTP/1.1"},
        {"a bad escape in the target", Port::Client, "GET /json/%zz HTTP/1.1\r\n" + host + "\r\n", {400}, "HTTP/1.1"},
        {"a bad escape in the target", Port::Engine, "GET /json/%zz HTTP/1.1\r\n" + host + "\r\n", {400}, "HTTP/1.1"},
        {"HTTP/1.0 expecting 100-continue", Port::Client,
         "POST /binary/run_job_async HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: " +
             std::to_string(jobBody.size()) + "\r\n\r\n" + jobBody,
         {200}, "HTTP/1.0"},
        {"HTTP/1.0 expecting 100-continue", Port::Engine,
         "POST binary/upload_task_result_list HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: " +
             std::to_string(resultBody.size()) + "\r\n\r\n" + resultBody,
         {200}, "HTTP/1.0"},
        {"close in a list of options", Port::Client,
         "GET /json/module_list HTTP/1.1\r\nConnection: TE, close\r\nTE: trailers\r\n\r\n", {200}, "HTTP/1.1"},
        {"close in a list of options", Port::Engine,
         "POST binary/upload_task_result_list HTTP/1.1\r\nConnection: TE, close\r\nTE: trailers\r\nContent-Length: " +
             std::to_string(resultBody.size()) + "\r\n\r\n" + resultBody,
         {200}, "HTTP/1.1"},
        {"HTTP/1.0 with an option other than keep-alive", Port::Client,
         "GET /json/module_list HTTP/1.0\r\nConnection: foo\r\n\r\n", {200}, "HTTP/1.0"},
        {"HTTP/1.0 with an option other than keep-alive", Port::Engine,
         "POST binary/upload_task_result_list HTTP/1.0\r\nConnection: foo\r\nContent-Length: " +
             std::to_string(resultBody.size()) + "\r\n\r\n" + resultBody,
         {200}, "HTTP/1.0"},
    };
    for (const UnusualCase& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.port)) + ": " + c.what);
        bool closed = false;
        const std::string received = exchangeToClose(portOf(program, c.port), c.bytes, closed);
        // The statuses are compared in order and must match exactly, so an extra reply or a
        // missing one fails the case.
        const std::vector<HttpReply> replies = splitReplies(received);
        std::vector<int> statuses;
        for (const HttpReply& reply : replies) statuses.push_back(reply.status);
        EXPECT_EQ(c.statuses, statuses) << summary(received);
        // Only the first reply's version is checked here, against the case's version.
        EXPECT_EQ(0u, received.rfind(std::string(c.version) + " ", 0)) << summary(received);
        // Checked only when some reply was parsed, so back() is never called on an empty vector.
        if (!replies.empty()) {
            // The last reply must announce the close, with the value spelled "Close".
            EXPECT_EQ("Close", replies.back().header("Connection")) << summary(received);
        }
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(0, program.stop());
}

// Control bytes and malformed percent escapes anywhere in the target must get 400. As in the
// framing test, the hidden request that follows must stay unanswered.
TEST(RequestForm, TargetsThatAreNoUrisGetOneRefusalAndTheConnectionCloses) {
    ServerProgram program;
    program.start();
    for (const PortRequests& port : kPorts) {
        // Each port is sent a path it serves, so the refusal can only come from the bytes added to
        // it.
        const std::string path = port.port == Port::Client ? "/json/module_list" : "binary/upload_system_info";
        // The NUL is added with std::string(1, '\0'), because adding a literal "\0" would stop at
        // the NUL and add nothing.
        const struct {
            const char* what;
            std::string target;
        } cases[] = {
            {"a NUL", path + std::string(1, '\0')},
            {"an ESC", path + "\x1b[2J"},
            {"a DEL", path + "\x7f"},
            {"a control byte in the query", path + "?x=\x01"},
            {"a bad escape in the query", path + "?x=%zz"},
            {"an escape cut short by the target's end", path + "?x=%4"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(nameOf(port.port)) + ": " + c.what);
            bool closed = false;
            // hidden follows the request's empty line; a reply count of one shows that it was
            // never answered.
            const std::string received = exchangeToClose(
                portOf(program, port.port), "GET " + c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + port.hidden,
                closed);
            EXPECT_EQ(0u, received.rfind("HTTP/1.1 400 ", 0)) << summary(received);
            EXPECT_EQ(1u, replyCount(received)) << summary(received);
            EXPECT_TRUE(closed);
        }
    }
    EXPECT_EQ(0, program.stop());
}
