// Replies whose sending fails on the way, in the program's own connection
// loop: a handler that ends its reply learns that it did not go out whole,
// and the connection ends at once, with no further reply after the cut one.

#include <errno.h>

#include <atomic>
#include <string>

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/URI.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "model/Response.h"
#include "server/BaseRequestHandler.h"
#include "server/BoundedServerSocket.h"
#include "server/BoundedSocketImpl.h"

namespace {

// Which wait for the peer to take reply bytes fails outright on the next
// connection accepted (1 for the first; 0 for none), as a wait fails when its
// poll cannot be made (at the descriptor limit). The waits before and after
// it are made as usual.
std::atomic<int> gFailingWait{0};

class FailingWaitSocket : public vexa_server::BoundedSocketImpl {
public:
    FailingWaitSocket(poco_socket_t sockfd, int failingWait)
        : vexa_server::BoundedSocketImpl(sockfd), _failingWait(failingWait) {}

    bool poll(const Poco::Timespan& timeout, int mode) override {
        if ((mode & SELECT_WRITE) && ++_writeWaits == _failingWait) error(EMFILE);
        return vexa_server::BoundedSocketImpl::poll(timeout, mode);
    }

protected:
    ~FailingWaitSocket() override = default;

private:
    const int _failingWait;
    int _writeWaits = 0;
};

// What the handlers learnt of their replies.
std::atomic<int> gWhole{0};
std::atomic<int> gNotWhole{0};

// Answers a large body through the handlers' own send path: "/binary" the
// envelope (chunks) ended at once, "/binary/later" the envelope ended as the
// handler returns (which learns nothing), "/json" a JSON text (a
// Content-Length).
class LargeReplyHandler : public vexa_server::BaseRequestHandler {
public:
    LargeReplyHandler() : vexa_server::BaseRequestHandler(true, true) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        const std::string path = Poco::URI(request.getURI()).getPath();
        vexa_server::Response reply;
        reply.setError(std::string(kBytes, 'b'));
        if (path == "/binary/later") {
            sendBinaryResponse(response, reply);
            return;
        }
        const bool whole = path == "/binary"
                               ? sendBinaryResponseAndEnd(response, reply)
                               : sendJsonResponse(response, "\"" + std::string(kBytes, 'j') + "\"", 1);
        ++(whole ? gWhole : gNotWhole);
    }

    static constexpr std::size_t kBytes = 64 << 10;
};

class LargeReplyFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new LargeReplyHandler;
    }
};

}  // namespace

TEST(FailedSends, AWaitThatFailsEndsTheConnectionAfterTheCutReply) {
    const vexa_server::BoundedServerSocket failingWaits(
        [](poco_socket_t connection) -> vexa_server::BoundedSocketImpl* {
            return new FailingWaitSocket(connection, gFailingWait.exchange(0));
        });
    LoopbackServer server(new LargeReplyFactory, new Poco::Net::HTTPServerParams, failingWaits);
    const struct {
        const char* what;
        const char* path;
        int failingWait;
        // Whether the handler learns how its reply went.
        bool learns;
    } cases[] = {
        {"envelope in chunks, its first chunk's wait fails", "/binary", 2, true},
        {"envelope in chunks, a later chunk's wait fails", "/binary", 5, true},
        {"envelope in chunks ended later, a later chunk's wait fails", "/binary/later", 5, false},
        {"JSON with a Content-Length, a wait inside its body fails", "/json", 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string one = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        const int wholeBefore = gWhole.load();
        const int notWholeBefore = gNotWhole.load();

        // Without the fault both pipelined requests are answered whole.
        bool closed = false;
        std::string received = exchangeToClose(server.port(), one + one + "GET " + c.path +
                                                                  " HTTP/1.1\r\nConnection: close\r\n\r\n",
                                               closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(3u, splitReplies(received).size());
        EXPECT_EQ(wholeBefore + (c.learns ? 3 : 0), gWhole.load());

        gFailingWait = c.failingWait;
        received = exchangeToClose(server.port(), one + one, closed);
        EXPECT_TRUE(closed) << "the connection stayed open";
        EXPECT_EQ(1u, replyCount(received)) << received.substr(0, 300);
        EXPECT_LT(received.size(), LargeReplyHandler::kBytes);
        EXPECT_EQ(notWholeBefore + (c.learns ? 1 : 0), gNotWhole.load());
        EXPECT_EQ(wholeBefore + (c.learns ? 3 : 0), gWhole.load());
    }
}
