/*
 * Loopback HTTP plumbing for the server tests. LoopbackServer runs a given handler factory behind
 * the program's own connection loop on an ephemeral port, and the free functions speak raw HTTP to
 * a port and parse what comes back. rawExchange and splitReplies share readHead for the status
 * line and fields. Reader buffers socket bytes, so a head, a chunk or a fixed-length body can be
 * cut from the same stream. readEnvelope and envelopeOf decode the binary reply envelope, and the
 * expect helpers check the headers of JSON replies.
 */
#include "HttpTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "server/HttpConnection.h"
#include "server/HttpConnectionFactory.h"

namespace {

// Used both as the pool's maximum thread count and as the connection registry's constructor
// argument.
constexpr int kLoopbackThreads = 8;

}  // namespace

LoopbackServer::LoopbackServer(Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                               Poco::Net::HTTPServerParams::Ptr params, Poco::Net::ServerSocket socket)
    : _pool(2, kLoopbackThreads), _connections(kLoopbackThreads) {
    // Port 0 lets the system pick a free port, which is read back from the socket after listen.
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
    socket.listen(16);
    _port = socket.address().port();
    // The one time-out of params fills the first three limits. The last two are fixed: 5 s, and
    // Timespan(0, 250000), which is 0.25 s.
    const Poco::Timespan timeout = params->getTimeout();
    const vexa_server::HttpConnection::Limits limits{timeout, timeout, timeout, Poco::Timespan(5, 0),
                                                     Poco::Timespan(0, 250000)};
    _server.reset(new Poco::Net::TCPServer(
        new vexa_server::HttpConnectionFactory(factory, params, _connections, limits), _pool, socket, params));
    _server->start();
}

// Stops accepting first. It then tells the registry to stop, waits up to 3 s for open connections
// to end, and shuts down any still open, so no connection thread holds up the pool join.
LoopbackServer::~LoopbackServer() {
    _server->stop();
    _connections.beginStop();
    _connections.waitUntilEmpty(vexa_server::ConnectionRegistry::Clock::now() + std::chrono::seconds(3));
    _connections.shutdownOpen();
    // Threads the server was given must finish before the pool goes.
    _pool.joinAll();
}

namespace {

// Reads from the socket until `need` returns true or the peer closes.
class Reader {
public:
    explicit Reader(Poco::Net::StreamSocket& socket) : _socket(socket) {}

    // False when the connection ended first.
    bool fill(std::size_t atLeast) {
        // Reads in 4 KiB pieces; bytes past atLeast stay buffered for the next call.
        char buffer[4096];
        while (_data.size() < atLeast) {
            const int n = _socket.receiveBytes(buffer, sizeof buffer);
            // Zero means the peer closed. When a receive time-out is set, running past it throws
            // instead, and the caller handles that.
            if (n <= 0) return false;
            _data.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The text up to and without the delimiter, consumed with it.
    bool until(const std::string& delimiter, std::string& out) {
        std::size_t at;
        // Asks for one byte more each round until the delimiter appears; each search starts again
        // from the front of the buffer.
        while ((at = _data.find(delimiter)) == std::string::npos) {
            if (!fill(_data.size() + 1)) return false;
        }
        out = _data.substr(0, at);
        _data.erase(0, at + delimiter.size());
        return true;
    }

    bool take(std::size_t n, std::string& out) {
        if (!fill(n)) return false;
        out = _data.substr(0, n);
        _data.erase(0, n);
        return true;
    }

    // Reads until the peer closes, then appends everything buffered to out.
    void rest(std::string& out) {
        while (fill(_data.size() + 1)) {
        }
        out += _data;
        _data.clear();
    }

private:
    Poco::Net::StreamSocket& _socket;
    std::string _data;
};

// A reply's status and header fields from its head, without the empty line.
void readHead(const std::string& head, HttpReply& reply) {
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    // The status is the number after the first space: "HTTP/1.1 404 Not Found" gives 404, because
    // atoi stops at the next space.
    reply.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
    while (std::getline(lines, line)) {
        // getline keeps the CR of each CRLF, so it is stripped before splitting at the colon.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        // A repeated field keeps its last value, trimmed of the space after the colon.
        reply.headers[line.substr(0, colon)] = Poco::trim(line.substr(colon + 1));
    }
}

}  // namespace

HttpReply rawExchange(Poco::UInt16 port, const std::string& requestBytes) {
    HttpReply reply;
    try {
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
        // Past 10 s without data, a receive throws Poco::TimeoutException. The catch below turns
        // that into a failed test with status 0.
        socket.setReceiveTimeout(Poco::Timespan(10, 0));
        socket.sendBytes(requestBytes.data(), static_cast<int>(requestBytes.size()));
        Reader reader(socket);
        std::string head;
        if (!reader.until("\r\n\r\n", head)) {
            ADD_FAILURE() << "no reply head";
            return reply;
        }
        readHead(head, reply);
        // Each chunk is a hex size line, then the data, then a CRLF, hence size + 2:
        // "5\r\nhello\r\n" adds "hello". The zero-size chunk ends the body, and its take consumes
        // the final CRLF.
        if (Poco::icompare(reply.header("Transfer-Encoding"), "chunked") == 0) {
            for (;;) {
                std::string sizeLine;
                if (!reader.until("\r\n", sizeLine)) break;
                const std::size_t size = std::strtoul(sizeLine.c_str(), nullptr, 16);
                std::string chunk;
                if (!reader.take(size + 2, chunk)) break;
                if (size == 0) break;
                reply.body += chunk.substr(0, size);
            }
        } else if (reply.has("Content-Length")) {
            reader.take(std::strtoul(reply.header("Content-Length").c_str(), nullptr, 10), reply.body);
        } else if (reply.status != 501 && reply.status != 500) {
            reader.rest(reply.body);
        }
    } catch (const Poco::Exception& exc) {
        ADD_FAILURE() << "exchange failed: " << exc.displayText();
        reply.status = 0;
    }
    return reply;
}

std::string exchangeToClose(Poco::UInt16 port, const std::string& requestBytes, bool& closed) {
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
    socket.setReceiveTimeout(Poco::Timespan(10, 0));
    socket.sendBytes(requestBytes.data(), static_cast<int>(requestBytes.size()));
    std::string received;
    char buffer[4096];
    closed = false;
    try {
        // Loops until receiveBytes returns 0 (the peer closed). A time-out throws past the
        // assignment, so closed stays false.
        for (int n; (n = socket.receiveBytes(buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
        closed = true;
    } catch (const Poco::TimeoutException&) {
    }
    return received;
}

std::size_t replyCount(const std::string& received) {
    std::size_t count = 0;
    // Every "HTTP/1." counts, including one that appears inside a body.
    for (std::size_t at = received.find("HTTP/1."); at != std::string::npos; at = received.find("HTTP/1.", at + 1)) {
        ++count;
    }
    return count;
}

std::vector<HttpReply> splitReplies(const std::string& received) {
    std::vector<HttpReply> replies;
    std::size_t at = 0;
    // Stops at the end of the bytes or at the first bytes that do not begin with "HTTP/".
    while (at < received.size() && received.compare(at, 5, "HTTP/") == 0) {
        const std::size_t headEnd = received.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) break;
        HttpReply reply;
        readHead(received.substr(at, headEnd - at), reply);
        at = headEnd + 4;
        // Interim 1xx replies have no body, so the next reply begins right after their head.
        if (reply.status >= 200) {
            if (Poco::icompare(reply.header("Transfer-Encoding"), "chunked") == 0) {
                for (;;) {
                    const std::size_t sizeEnd = received.find("\r\n", at);
                    if (sizeEnd == std::string::npos) return replies;
                    // strtoul reads the hex size and stops at the CR: "a\r\n" gives 10.
                    const std::size_t size = std::strtoul(received.c_str() + at, nullptr, 16);
                    // A chunk cut short ends parsing, so this reply is dropped and only the
                    // replies already complete are returned.
                    if (sizeEnd + 2 + size > received.size()) return replies;
                    reply.body += received.substr(sizeEnd + 2, size);
                    // Skips the chunk data and its trailing CRLF.
                    at = sizeEnd + 2 + size + 2;
                    if (size == 0) break;
                }
            } else if (reply.has("Content-Length")) {
                const std::size_t size = std::strtoul(reply.header("Content-Length").c_str(), nullptr, 10);
                reply.body = received.substr(at, size);
                at += size;
            } else {
                reply.body = received.substr(at);
                at = received.size();
            }
        }
        replies.push_back(reply);
    }
    return replies;
}

HttpReply request(Poco::UInt16 port, const std::string& method, const std::string& target, const std::string& body,
                  const std::string& version) {
    // Host is always sent. Content-Length is sent when there is a body or the method is POST, so
    // an empty POST still says 0.
    std::string bytes = method + " " + target + " " + version + "\r\nHost: 127.0.0.1\r\n";
    if (!body.empty() || method == "POST") bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    bytes += "\r\n" + body;
    return rawExchange(port, bytes);
}

// Reads the envelope's first three items in wire order: a flag byte, the message, then the entity
// type byte. A flag of 1 means failed.
Envelope readEnvelope(const std::string& body, bool networkByteOrder) {
    std::istringstream in(body);
    vexa_server::BinaryParser parser(in, networkByteOrder);
    Envelope envelope;
    char flag = 0;
    char type = 0;
    parser.deserialize(flag);
    parser.deserialize(envelope.message);
    parser.deserialize(type);
    envelope.failed = flag == 1;
    envelope.entityType = type;
    return envelope;
}

std::shared_ptr<vexa_server::Response> envelopeOf(const HttpReply& reply, bool networkByteOrder) {
    std::istringstream in(reply.body);
    return vexa_server::Response::deserializeBinary(in, networkByteOrder);
}

std::string jsonError(const std::string& message) {
    vexa_server::Response failed;
    // A true status marks failure, the way BinaryReply::succeeded reads it.
    failed.setStatus(true);
    failed.setError(message);
    return failed.toJSON();
}

void expectCrossOriginJson(const HttpReply& reply) {
    EXPECT_EQ(200, reply.status);
    EXPECT_EQ("application/json", reply.header("Content-Type"));
    EXPECT_EQ("*", reply.header("Access-Control-Allow-Origin"));
    EXPECT_EQ("Content-Type", reply.header("Access-Control-Allow-Headers"));
    EXPECT_EQ("X-Total-Count, Content-Range", reply.header("Access-Control-Expose-Headers"));
}

void expectJsonHeaders(const HttpReply& reply, const std::string& count) {
    expectCrossOriginJson(reply);
    EXPECT_EQ(count, reply.header("X-Total-Count"));
    EXPECT_EQ(count, reply.header("Content-Range"));
}
