#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

#include "model/Response.h"
#include "server/BoundedServerSocket.h"
#include "server/ConnectionRegistry.h"

// An HTTP server on an ephemeral loopback port with the given factory, served
// by the program's own connection loop (HttpConnection) with the bounds the
// program sets for a "communication.timeout" equal to the time-out of params
// (60 s by default); stops on destruction. It listens on socket, unbound,
// which must accept BoundedSocketImpl sockets (a BoundedServerSocket by
// default).
class LoopbackServer {
public:
    explicit LoopbackServer(Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                            Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams,
                            Poco::Net::ServerSocket socket = vexa_server::BoundedServerSocket());
    ~LoopbackServer();
    Poco::UInt16 port() const { return _port; }

private:
    Poco::ThreadPool _pool;
    vexa_server::ConnectionRegistry _connections;
    std::unique_ptr<Poco::Net::TCPServer> _server;
    Poco::UInt16 _port;
};

struct HttpReply {
    int status = 0;
    std::map<std::string, std::string> headers;  // as sent, names exact
    std::string body;

    bool has(const std::string& name) const { return headers.count(name) != 0; }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Sends raw request bytes over a new connection, optionally keeps it open for
// the reply, and reads one reply (chunked, Content-Length or until close).
// Fails the test and returns status 0 when no reply comes within 10 s.
HttpReply rawExchange(Poco::UInt16 port, const std::string& requestBytes);

// Sends raw request bytes over a new connection and returns everything the
// server sends on it until it closes the connection (closed true) or is
// silent for 10 s (closed false).
std::string exchangeToClose(Poco::UInt16 port, const std::string& requestBytes, bool& closed);

// How many replies bytes that a server sent hold (status lines).
std::size_t replyCount(const std::string& received);

// The replies in bytes that a server sent, in order, each framed by its head
// as a client reads it: interim replies (1xx) carry no body; others have
// chunks, a Content-Length, or run to the end (a body cut short is kept as
// far as it came, a chunk cut short drops its reply). Stops at bytes that do
// not begin a reply.
std::vector<HttpReply> splitReplies(const std::string& received);

// A request with the given method, target as written (no leading slash
// added), HTTP version "HTTP/1.1" or "HTTP/1.0", and an optional body sent
// with a Content-Length.
HttpReply request(Poco::UInt16 port, const std::string& method, const std::string& target,
                  const std::string& body = std::string(), const std::string& version = "HTTP/1.1");

// The three items of a reply envelope.
struct Envelope {
    bool failed = false;
    std::string message;
    int entityType = -1;
};
Envelope readEnvelope(const std::string& body, bool networkByteOrder);

// The whole reply envelope of a binary reply, entity included.
std::shared_ptr<vexa_server::Response> envelopeOf(const HttpReply& reply, bool networkByteOrder);

// The JSON body of a failed reply with that message.
std::string jsonError(const std::string& message);

// Checks the headers every JSON reply of the client port carries, failures
// included: status 200, the JSON content type and the cross-origin headers.
void expectCrossOriginJson(const HttpReply& reply);

// Checks the headers of a successful JSON reply: those of
// expectCrossOriginJson, and count as both X-Total-Count and Content-Range.
void expectJsonHeaders(const HttpReply& reply, const std::string& count);
