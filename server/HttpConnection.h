#pragma once

#include <chrono>

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Timespan.h>

namespace vexa_server {

class ConnectionRegistry;

// Serves the HTTP/1.1 requests of one connection accepted by a
// BoundedServerSocket, one after another on one pool thread, with every wait
// for the peer bounded by Limits:
// - a request head must arrive whole within Limits::head, counted from its
//   first byte (a new connection's first head: from when run() begins);
// - a body may take as long as it keeps arriving, with no wait for more
//   bytes longer than Limits::eachReceive;
// - a reply may take as long as the peer keeps taking its bytes, with no
//   wait for it to take more longer than Limits::eachSend;
// - between requests a kept-alive connection waits Limits::keepAliveIdle for
//   the next one, only Limits::crowdedIdle while every thread of the port is
//   taken, and not at all once the stop has begun.
// A head that runs out of time, and a reply that cannot be sent whole, end
// the connection at once. Heads are read by RequestHead: a malformed one is
// answered 400, a transfer coding other than chunked 501 and an HTTP major
// version other than 1 505; a path without a handler 501, and a handler that
// fails before it has replied 500. Each of these closes the connection.
//
// A connection that closes after a reply first stops sending, then reads
// and drops what the peer still sends until the peer closes, for at most
// kLingerTime and kLingerBytes, and not once the stop has begun: closing on
// unread bytes would make the kernel reset the connection and throw away the
// end of the reply.
//
// The connection is registered with the port's ConnectionRegistry while it
// runs, so that the stop can shut its socket down.
class HttpConnection : public Poco::Net::TCPServerConnection {
public:
    struct Limits {
        Poco::Timespan head;
        Poco::Timespan eachReceive;
        Poco::Timespan eachSend;
        Poco::Timespan keepAliveIdle;
        Poco::Timespan crowdedIdle;
    };

    static constexpr std::chrono::seconds kLingerTime{2};
    static constexpr long kLingerBytes = 16L << 20;

    // Borrows the registry, which outlives every connection of its port.
    HttpConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                   Poco::Net::HTTPRequestHandlerFactory::Ptr factory, ConnectionRegistry& registry,
                   const Limits& limits);
    ~HttpConnection() override;

    void run() override;

private:
    class Session;

    // How the connection goes on after a request.
    enum class Next { Request, Linger, End };

    void serve(Session& session);
    // Waits for the first byte of the next request; false when the
    // connection should end instead.
    // A first request's head counts from opened.
    bool awaitRequest(Session& session, bool first, std::chrono::steady_clock::time_point opened);
    // One request and its reply.
    Next serveRequest(Session& session);
    // Answers status alone, to close the connection after it.
    Next refuse(Session& session, Poco::Net::HTTPResponse::HTTPStatus status);
    // Stops sending, then drops what the peer still sends (see above).
    void linger();

    // Not const: the framework's request and factory calls take them so.
    Poco::Net::HTTPServerParams::Ptr _params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr _factory;
    ConnectionRegistry& _registry;
    const Limits _limits;
};

}  // namespace vexa_server
