/*
 * Starts loopback HTTP servers whose factory hands each request either to a probe handler or to
 * the unavailable handler, and checks the replies the shared request-handler base produces. Those
 * replies cover query parameter lookup, JSON and binary reply framing, error envelopes, exception
 * guarding, and request bodies bounded by max.request.size. The probe handler chooses its
 * behaviour from the URI path alone, so each test picks a helper by its target. The fixture sets
 * max.request.size to 100 before each test and removes it after, and the body tests size their
 * payloads against that bound. The last test calls the base's integer parser directly, without a
 * server.
 */
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "model/BinaryParser.h"
#include "model/Config.h"
#include "model/ReadBudget.h"
#include "server/BaseRequestHandler.h"
#include "server/RequestBody.h"
#include "tests/server/UnavailableRequestHandler.h"

using namespace vexa_server;

namespace {

// Exercises the base's helpers, one path each.
class ProbeHandler : public BaseRequestHandler {
public:
    using BaseRequestHandler::BaseRequestHandler;

    // Dispatches on the path only: Poco::URI::getPath drops the query, so "/param?name=v" still
    // reaches the first branch.
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        const std::string path = Poco::URI(request.getURI()).getPath();
        if (path == "/param") {
            // The value is wrapped in brackets so an absent or empty parameter still gives a
            // visible reply, "[]", which the query test compares against.
            sendJsonResponse(response, "[" + getQueryParameter(request, "name") + "]", 1);
        } else if (path == "/error") {
            // Sends an error whose message is "abc"; the JSON and binary error tests expect
            // exactly that text in the envelope.
            sendErrorResponse(response, "ProbeHandler", "abc");
        } else if (path == "/json") {
            sendJsonResponse(response, "[1,2,3]", 3);
        } else if (path == "/throw") {
            // The first message is the prefix put before a caught Poco exception's text; the
            // second is the whole message for any other exception, as
            // GuardTurnsExceptionsIntoErrorReplies checks.
            runGuarded(response, "ProbeHandler", "Failed probe. ", "Failed probe. Unexpected exception",
                       [&] { throw Poco::NotFoundException("key"); });
        } else if (path == "/throw-std") {
            runGuarded(response, "ProbeHandler", "Failed probe. ", "Failed probe. Unexpected exception",
                       [&] { throw std::runtime_error("x"); });
        } else if (path == "/twice") {
            // A reply is completed first and then an error is tried on the same response; the test
            // expects the first reply to arrive unchanged and the server to keep serving.
            sendJsonResponse(response, "[]", 0);
            sendErrorResponse(response, "ProbeHandler", "too late");
        } else if (path == "/body") {
            // Reads one int32 array and answers its count and sum, and the
            // budget that the body opened.
            runGuarded(response, "ProbeHandler", "Failed body. ", "Failed body. Unexpected exception", [&] {
                // Opening the body opens the request's read budget, so the budget is sampled right
                // after, before any parsing consumes it; with the fixture's setting it reads 100.
                RequestBody body(request, response);
                const std::uint64_t budget = ReadBudget::remaining();
                BinaryParser parser(body.stream(), networkByteOrder());
                std::shared_ptr<int> values;
                int count = 0;
                parser.deserializeArray(values, count);
                long long sum = 0;
                // The null check skips summing when no array buffer was produced.
                for (int i = 0; values && i < count; ++i) sum += values.get()[i];
                sendJsonResponse(response,
                                 std::to_string(count) + " " + std::to_string(sum) + " " + std::to_string(budget), 1);
            });
        } else if (path == "/widen") {
            // Reads an int32, widens the body's bound by it, then reads one
            // int32 array and answers its count and sum.
            runGuarded(response, "ProbeHandler", "Failed body. ", "Failed body. Unexpected exception", [&] {
                int count = 0;
                long long sum = 0;
                // The bound is widened inside the callback after the leading int32 is read and
                // before the array: the array's size check must see the widened bound, or a body
                // over 100 bytes is refused.
                readWidenableBody(request, response, [&](RequestBody& body) {
                    BinaryParser parser(body.stream(), networkByteOrder());
                    int bytes = 0;
                    parser.deserialize(bytes);
                    body.widen(static_cast<std::uint64_t>(bytes));
                    std::shared_ptr<int> values;
                    parser.deserializeArray(values, count);
                    for (int i = 0; values && i < count; ++i) sum += values.get()[i];
                });
                sendJsonResponse(response, std::to_string(count) + " " + std::to_string(sum), 1);
            });
        }
    }
};

// Routes "/unavailable" to the unavailable handler and every other path to the probe handler, both
// built with this factory's two flags, so each server's factory fixes whether replies are binary
// and in which byte order.
class ProbeFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    ProbeFactory(bool binary, bool networkByteOrder) : _binary(binary), _networkByteOrder(networkByteOrder) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override {
        if (Poco::URI(request.getURI()).getPath() == "/unavailable") {
            return new UnavailableRequestHandler(_binary, _networkByteOrder);
        }
        return new ProbeHandler(_binary, _networkByteOrder);
    }

private:
    const bool _binary;
    const bool _networkByteOrder;
};

// Encodes the values as one int32 array item with the same BinaryParser the handler reads with;
// three ints give 18 bytes and forty give 166, so each item carries 6 bytes beyond its 4-byte
// elements.
std::string int32ArrayItem(const std::vector<int>& values, bool networkByteOrder) {
    std::ostringstream out;
    BinaryParser(out, networkByteOrder).serializeArray(values.data(), static_cast<int>(values.size()));
    return out.str();
}

class HandlerBase : public ::testing::Test {
protected:
    // max.request.size is set to 100 for every test in this fixture and removed in TearDown so the
    // setting does not outlive the test.
    void SetUp() override { Config::fallback().setString("max.request.size", "100"); }
    void TearDown() override { Config::fallback().remove("max.request.size"); }

    // Three servers: JSON replies, and binary replies in network or native byte order, per the
    // flags given to ProbeFactory.
    LoopbackServer json{new ProbeFactory(false, true)};
    LoopbackServer binaryNetwork{new ProbeFactory(true, true)};
    LoopbackServer binaryNative{new ProbeFactory(true, false)};
};

}  // namespace

TEST_F(HandlerBase, QueryParameterIsTheFirstExactFieldOfAGet) {
    struct Case {
        std::string method;
        std::string target;
        std::string value;
    };
    // Each case pins one rule of getQueryParameter: only the first exact, case-sensitive name
    // counts, values are form-decoded (%20 and + both become spaces), and non-GET methods see no
    // parameters at all.
    const std::vector<Case> cases = {
        {"GET", "/param?name=v", "v"},
        {"GET", "/param?name=a&name=b", "a"},      // the first of a repeated name
        {"GET", "/param?Name=v", ""},              // case-sensitive
        {"GET", "/param?NAME=x&name=y", "y"},
        {"GET", "/param?other=1&name=a%20b+c", "a b c"},  // form-decoded
        {"GET", "/param?name=", ""},
        {"GET", "/param", ""},
        {"POST", "/param?name=v", ""},             // only GET requests carry parameters
        {"PUT", "/param?name=v", ""},
    };
    for (const Case& c : cases) {
        const HttpReply reply = request(json.port(), c.method, c.target);
        EXPECT_EQ(200, reply.status) << c.method << " " << c.target;
        EXPECT_EQ("[" + c.value + "]", reply.body) << c.method << " " << c.target;
    }
}

TEST_F(HandlerBase, BinaryErrorReplyIsTheFailedEnvelopeWithStatus200) {
    // Both servers send the same error, so any difference between these two expected byte strings
    // comes from the byte-order flag alone.
    const std::string network = {1, 1, 11, 0, 0, 0, 3, 'a', 'b', 'c', 1, 0};
    const std::string native = {1, 1, 11, 3, 0, 0, 0, 'a', 'b', 'c', 1, 0};

    // Every error reply still has HTTP status 200; the failure is carried in the body's envelope.
    HttpReply reply = request(binaryNetwork.port(), "GET", "/error");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("application/octet-stream", reply.header("Content-Type"));
    EXPECT_EQ("chunked", reply.header("Transfer-Encoding"));
    EXPECT_EQ(network, reply.body);

    reply = request(binaryNative.port(), "GET", "/error");
    EXPECT_EQ(native, reply.body);

    // HTTP/1.0 peers cannot read chunks: they get a Content-Length.
    reply = request(binaryNetwork.port(), "GET", "/error", "", "HTTP/1.0");
    EXPECT_EQ(200, reply.status);
    EXPECT_FALSE(reply.has("Transfer-Encoding"));
    EXPECT_EQ(std::to_string(network.size()), reply.header("Content-Length"));
    EXPECT_EQ(network, reply.body);
}

TEST_F(HandlerBase, JsonErrorReplyIsTheEnvelopeObjectWithALength) {
    const HttpReply reply = request(json.port(), "GET", "/error");
    expectCrossOriginJson(reply);
    // It carries no object to count.
    EXPECT_FALSE(reply.has("X-Total-Count"));
    EXPECT_FALSE(reply.has("Transfer-Encoding"));
    // The envelope holds the message under "error" next to a status string, and the reply is sent
    // with a Content-Length equal to the exact body size rather than chunked.
    EXPECT_EQ(R"({"error":"abc","status":"\u0001"})", reply.body);
    EXPECT_EQ(std::to_string(reply.body.size()), reply.header("Content-Length"));
}

TEST_F(HandlerBase, JsonReplyCarriesTheCrossOriginAndCountHeaders) {
    const HttpReply reply = request(json.port(), "GET", "/json");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("*", reply.header("Access-Control-Allow-Origin"));
    EXPECT_EQ("Content-Type", reply.header("Access-Control-Allow-Headers"));
    EXPECT_EQ("X-Total-Count, Content-Range", reply.header("Access-Control-Expose-Headers"));
    // The count argument of sendJsonResponse, 3 here, is echoed in both X-Total-Count and
    // Content-Range, and the Content-Length of 7 is the length of "[1,2,3]".
    EXPECT_EQ("3", reply.header("X-Total-Count"));
    EXPECT_EQ("3", reply.header("Content-Range"));
    EXPECT_EQ("application/json", reply.header("Content-Type"));
    EXPECT_EQ("7", reply.header("Content-Length"));
    EXPECT_FALSE(reply.has("Transfer-Encoding"));
    EXPECT_EQ("[1,2,3]", reply.body);
}

TEST_F(HandlerBase, GuardTurnsExceptionsIntoErrorReplies) {
    // A Poco exception contributes its displayText, "Not found: key", after the prefix; a
    // std::runtime_error's own text "x" is dropped in favour of the fixed unexpected-exception
    // message.
    EXPECT_EQ(R"({"error":"Failed probe. Not found: key","status":"\u0001"})",
              request(json.port(), "GET", "/throw").body);
    EXPECT_EQ(R"({"error":"Failed probe. Unexpected exception","status":"\u0001"})",
              request(json.port(), "GET", "/throw-std").body);
    // The binary form of the same failure carries the message with entity type 0.
    const Envelope envelope = readEnvelope(request(binaryNetwork.port(), "GET", "/throw").body, true);
    EXPECT_TRUE(envelope.failed);
    EXPECT_EQ("Failed probe. Not found: key", envelope.message);
    EXPECT_EQ(0, envelope.entityType);
}

TEST_F(HandlerBase, ErrorAfterTheReplyLeavesTheReplyIntact) {
    const HttpReply reply = request(json.port(), "GET", "/twice");
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("[]", reply.body);
    // An X-Total-Count of 0 comes from the first send, so the headers that went out are those of
    // the reply, not of the later error.
    EXPECT_EQ("0", reply.header("X-Total-Count"));
    // The server still serves.
    EXPECT_EQ("[1,2,3]", request(json.port(), "GET", "/json").body);
}

TEST_F(HandlerBase, UnavailableRouteNamesItsPath) {
    // The message names only the path: the query "?x=1" is left out, and the JSON encoder writes
    // the slash as \/.
    EXPECT_EQ(R"({"error":"Request is not available: \/unavailable","status":"\u0001"})",
              request(json.port(), "GET", "/unavailable?x=1").body);
    const Envelope envelope = readEnvelope(request(binaryNative.port(), "GET", "/unavailable").body, false);
    EXPECT_TRUE(envelope.failed);
    EXPECT_EQ("Request is not available: /unavailable", envelope.message);
}

TEST_F(HandlerBase, BodyIsReadWithinMaxRequestSize) {
    const std::string item = int32ArrayItem({1, 2, 3}, true);  // 18 bytes

    // With a Content-Length; the request's budget is the configured size.
    EXPECT_EQ("3 6 100", request(json.port(), "POST", "/body", item).body);

    // Chunked.
    std::string chunked = "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The item is split into chunks of 5 and 0xd (13) bytes, adding up to the 18-byte item, so the
    // parser must read across a chunk boundary.
    chunked += "5\r\n" + item.substr(0, 5) + "\r\n";
    chunked += "d\r\n" + item.substr(5) + "\r\n0\r\n\r\n";
    EXPECT_EQ("3 6 100", rawExchange(json.port(), chunked).body);

    // Neither: read as far as the entity goes while the connection stays
    // open; the reply must come without the client closing.
    EXPECT_EQ("3 6 100", rawExchange(json.port(), "POST /body HTTP/1.1\r\nHost: x\r\n\r\n" + item).body);
}

TEST_F(HandlerBase, BodyOverMaxRequestSizeIsRefused) {
    const std::vector<int> many(40, 1);  // 166 bytes, over the 100 configured
    const std::string item = int32ArrayItem(many, true);

    // A declared length over the bound is refused before the body is read:
    // the reply comes although the body is never sent.
    HttpReply reply = rawExchange(json.port(), "POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 166\r\n\r\n");
    // The refusal still uses status 200 and closes the connection, so the 166 body bytes the
    // client may yet send are never read as a request of their own.
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("Close", reply.header("Connection"));
    EXPECT_NE(std::string::npos, reply.body.find("Failed body. Exception: Request body is too large")) << reply.body;

    // Without a declared length the array is refused before its elements:
    // its buffer would take more than the bound.
    reply = rawExchange(json.port(), "POST /body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                         std::string("a6\r\n") + item + "\r\n0\r\n\r\n");
    // With chunked framing there is no declared length, so the refusal comes from the parser:
    // chunk size a6 is 166, and an array of 40 int32 needs a buffer over the 100-byte bound before
    // any element is read.
    EXPECT_EQ(R"({"error":"Failed body. Exception: Failed binary deserialize. Message needs more memory than max.request.size allows","status":"\u0001"})",
              reply.body);
}

TEST_F(HandlerBase, AWidenedBodyIsReadBeyondMaxRequestSizeInEveryFraming) {
    // Each body is an int32 widening amount followed by a 166-byte array item of forty ones:
    // widening by 100 gives a bound of 200, enough for both, while 10 gives 110 and 60 gives 160,
    // each short of the array alone.
    const auto bodyOf = [](int widenBy) {
        std::ostringstream out;
        BinaryParser(out, true).serialize(widenBy);
        return out.str() + int32ArrayItem(std::vector<int>(40, 1), true);  // over the 100 configured
    };
    const std::string head = "POST /widen HTTP/1.1\r\nHost: x\r\n";
    const struct {
        const char* what;
        // A plain function pointer is enough because none of the framing lambdas captures
        // anything.
        std::string (*request)(const std::string& head, const std::string& body);
    } framings[] = {
        {"with a Content-Length",
         [](const std::string& head, const std::string& body) {
             return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
         }},
        {"chunked",
         [](const std::string& head, const std::string& body) {
             std::ostringstream size;
             // Chunk sizes are written in hexadecimal, as HTTP chunked framing requires.
             size << std::hex << body.size();
             return head + "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + body + "\r\n0\r\n\r\n";
         }},
        {"unframed", [](const std::string& head, const std::string& body) { return head + "\r\n" + body; }},
    };
    for (const auto& framing : framings) {
        SCOPED_TRACE(framing.what);
        // "40 40" is the count and the sum of forty ones.
        EXPECT_EQ("40 40", rawExchange(json.port(), framing.request(head, bodyOf(100))).body);
        // Not widened enough: refused, as any body over the bound is.
        const HttpReply reply = rawExchange(json.port(), framing.request(head, bodyOf(10)));
        EXPECT_NE(std::string::npos, reply.body.find("Failed body. Exception: ")) << reply.body;
    }
    // A declared length is checked against the widened bound, with the text
    // of a length over the bound.
    const std::string body = bodyOf(60);
    // Widening by 60 still leaves the bound below the declared length, so the body is refused from
    // the header; the text reports max.request.size as the configured 100, not the widened bound.
    const HttpReply reply = rawExchange(json.port(), framings[0].request(head, body));
    EXPECT_EQ("Close", reply.header("Connection"));
    EXPECT_NE(std::string::npos, reply.body.find("Failed body. Exception: Request body is too large. Content-Length: " +
                                                 std::to_string(body.size()) + ", max.request.size: 100"))
        << reply.body;
}

TEST(QueryNumber, ReadsADecimalPrefixAndSaturates) {
    struct Case {
        std::string text;
        int value;
    };
    // The expected values show the rules: leading whitespace and one sign are accepted, parsing
    // stops at the first non-digit, a sign followed by anything but a digit or no digits at all
    // gives 0, and values beyond int range clamp to 2147483647 or -2147483648.
    const std::vector<Case> cases = {
        {"3", 3},          {"03", 3},          {"  3", 3},        {"\t\n+3", 3},
        {"-1", -1},        {"3x", 3},          {"4 2", 4},        {"", 0},
        {"abc", 0},        {"-", 0},           {"+", 0},          {" - 1", 0},
        {"x3", 0},         {"--1", 0},         {"2147483647", 2147483647},
        {"2147483648", 2147483647},            {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},      {"-99999999999999999999", -2147483647 - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.value, BaseRequestHandler::parseQueryInt(c.text)) << "[" << c.text << "]";
    }
}
