#include "server/HttpConnection.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Timestamp.h>

#include "server/BoundedSocketImpl.h"
#include "server/ConnectionRegistry.h"
#include "server/ConnectionRequest.h"
#include "server/ConnectionResponse.h"
#include "server/HeapRelease.h"
#include "server/RequestHead.h"

namespace vexa_server {

// The framework's server session, read a byte at a time for heads, with the
// count of bytes it has read ahead (the start of a pipelined request) in
// view.
class HttpConnection::Session : public Poco::Net::HTTPServerSession {
public:
    using Poco::Net::HTTPServerSession::HTTPServerSession;
    using Poco::Net::HTTPServerSession::buffered;

    // The connection's next byte (0 to 255), or -1 once the peer has ended
    // it; throws what the socket's receive throws.
    int nextByte() {
        if (buffered() == 0) refill();
        if (buffered() == 0) return -1;
        char byte;
        read(&byte, 1);
        return static_cast<unsigned char>(byte);
    }
};

namespace {

using Clock = BoundedSocketImpl::Clock;
using Poco::Net::HTTPResponse;

// How often an idle or lingering connection looks at its port's state while
// it waits.
constexpr std::chrono::milliseconds kIdleSlice(100);

// A connection that moved this many bytes, or whose reply the peer did not
// take, has most likely had large buffers built for it (bodies, replies);
// once it ends, the memory they left free in the threads' heaps is given
// back to the system, so that a burst of them does not keep the program
// large.
constexpr std::uint64_t kLargeTransfer = 1 << 20;

Clock::duration toDuration(const Poco::Timespan& span) {
    return std::chrono::microseconds(span.totalMicroseconds());
}

Poco::Timespan toTimespan(Clock::duration duration) {
    return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(
        std::chrono::duration_cast<std::chrono::microseconds>(duration).count()));
}

// Keeps a connection's socket registered while it is open: removed before
// the session closes it.
class Registration {
public:
    Registration(ConnectionRegistry& registry, Poco::Net::SocketImpl* socket)
        : _registry(registry), _socket(socket), _added(registry.add(socket)) {}
    ~Registration() {
        if (_added) _registry.remove(_socket);
    }
    bool added() const { return _added; }

private:
    ConnectionRegistry& _registry;
    Poco::Net::SocketImpl* const _socket;
    const bool _added;
};

}  // namespace

HttpConnection::HttpConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                               Poco::Net::HTTPRequestHandlerFactory::Ptr factory, ConnectionRegistry& registry,
                               const Limits& limits)
    : Poco::Net::TCPServerConnection(socket),
      _params(params),
      _factory(factory),
      _registry(registry),
      _limits(limits) {}

HttpConnection::~HttpConnection() = default;

void HttpConnection::run() {
    auto* boundedSocket = dynamic_cast<BoundedSocketImpl*>(socket().impl());
    // Only sockets from a BoundedServerSocket can be served within bounds.
    if (!boundedSocket) return;
    boundedSocket->setReceiveBound(_limits.eachReceive);
    boundedSocket->setSendBound(_limits.eachSend);
    Session session(socket(), _params);
    const Registration registration(_registry, boundedSocket);
    if (!registration.added()) return;
    try {
        serve(session);
    } catch (const Poco::Exception&) {
        // A peer gone, a head or a reply out of time: the connection just ends.
    } catch (const std::exception&) {
    }
    if (boundedSocket->transferred() >= kLargeTransfer || boundedSocket->sendFailed()) HeapRelease::giveBackFreed();
}

void HttpConnection::serve(Session& session) {
    auto& boundedSocket = static_cast<BoundedSocketImpl&>(*socket().impl());
    const Clock::time_point opened = Clock::now();
    for (bool first = true; awaitRequest(session, first, opened); first = false) {
        boundedSocket.setDeadline((first ? opened : Clock::now()) + toDuration(_limits.head));
        if (!session.hasMoreRequests()) return;
        const Next next = serveRequest(session);
        // The peer has not taken what was sent: nothing is left to save.
        if (boundedSocket.sendFailed()) return;
        if (next == Next::Linger) linger();
        if (next != Next::Request) return;
    }
}

bool HttpConnection::awaitRequest(Session& session, bool first, Clock::time_point opened) {
    if (session.buffered() > 0) return true;
    const Clock::time_point idleSince = Clock::now();
    while (!_registry.stopping()) {
        Clock::time_point until =
            first ? opened + toDuration(_limits.head) : idleSince + toDuration(_limits.keepAliveIdle);
        if (!first && _registry.crowded()) until = std::min(until, idleSince + toDuration(_limits.crowdedIdle));
        const Clock::time_point now = Clock::now();
        if (now >= until) return false;
        const Clock::duration slice = std::min<Clock::duration>(until - now, kIdleSlice);
        if (socket().poll(toTimespan(slice), Poco::Net::Socket::SELECT_READ)) return true;
    }
    return false;
}

HttpConnection::Next HttpConnection::serveRequest(Session& session) {
    Poco::Net::HTTPRequest head;
    switch (RequestHead::read([&session] { return session.nextByte(); }, head)) {
        case RequestHead::Outcome::Read:
            break;
        case RequestHead::Outcome::NoRequest:
            return Next::End;
        case RequestHead::Outcome::Malformed:
            return refuse(session, HTTPResponse::HTTP_BAD_REQUEST);
        case RequestHead::Outcome::UnknownCoding:
            return refuse(session, HTTPResponse::HTTP_NOT_IMPLEMENTED);
        case RequestHead::Outcome::UnsupportedVersion:
            return refuse(session, HTTPResponse::HTTP_VERSION_NOT_SUPPORTED);
    }
    // The head is in; the body is held only to the wait per receive.
    static_cast<BoundedSocketImpl&>(*socket().impl()).clearDeadline();
    {
        // Destroyed before the connection goes on: a chunked body is ended then.
        ConnectionResponse response(session, head.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD);
        ConnectionRequest request(head, session, response, _params);
        response.setDate(Poco::Timestamp());
        response.setVersion(request.getVersion());
        response.setKeepAlive(_params->getKeepAlive() && RequestHead::keepAlive(request) && session.canKeepAlive());
        const std::string server = _params->getSoftwareVersion();
        if (!server.empty()) response.set("Server", server);
        try {
            std::unique_ptr<Poco::Net::HTTPRequestHandler> handler(_factory->createRequestHandler(request));
            if (!handler) return refuse(session, HTTPResponse::HTTP_NOT_IMPLEMENTED);
            if (RequestHead::expectsContinue(request) && response.getStatus() == HTTPResponse::HTTP_OK) {
                response.sendContinue();
            }
            handler->handleRequest(request, response);
            session.setKeepAlive(_params->getKeepAlive() && response.getKeepAlive() && session.canKeepAlive());
        } catch (const Poco::Exception&) {
            if (response.sent()) throw;
            return refuse(session, HTTPResponse::HTTP_INTERNAL_SERVER_ERROR);
        }
    }
    return session.getKeepAlive() ? Next::Request : Next::Linger;
}

HttpConnection::Next HttpConnection::refuse(Session& session, HTTPResponse::HTTPStatus status) {
    session.setKeepAlive(false);
    ConnectionResponse response(session, false);
    response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    response.setStatusAndReason(status);
    response.setKeepAlive(false);
    response.send();
    return Next::Linger;
}

void HttpConnection::linger() {
    Poco::Net::StreamSocket& connection = socket();
    connection.shutdownSend();
    const Clock::time_point until = Clock::now() + kLingerTime;
    long dropped = 0;
    char buffer[8192];
    while (dropped < kLingerBytes && !_registry.stopping()) {
        const Clock::time_point now = Clock::now();
        if (now >= until) return;
        const Clock::duration slice = std::min<Clock::duration>(until - now, kIdleSlice);
        if (!connection.poll(toTimespan(slice), Poco::Net::Socket::SELECT_READ)) continue;
        const ssize_t n = ::recv(connection.impl()->sockfd(), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n == 0) return;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return;
        }
        dropped += n;
    }
}

}  // namespace vexa_server
