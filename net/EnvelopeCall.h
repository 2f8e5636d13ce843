#pragma once

#include <memory>
#include <string>

#include "model/Response.h"

namespace vexa_server {

// One binary request to a peer and its reply envelope: what the master's
// client of engines and the engine's client of the master share.
//
// Each send opens a fresh HTTP session, so one object may serve several
// threads at once. The whole call (connecting, sending, reading the whole
// reply) has one overall deadline of the time-out on the monotonic clock.
// A body is serialised by the caller and sent with a Content-Length, so the
// peer knows where it ends; replies may use any framing.
//
// Failures propagate unchanged: POCO's network exceptions (a refused
// connection, Poco::TimeoutException at the deadline) and the codec's
// Poco::Exception for a reply that is no envelope. The error flag of the
// envelope is the caller's to test. Nothing is caught or logged here, and the
// password never leaves the Authorization header.
class EnvelopeCall {
public:
    // Basic credentials sent with every request when `basic` is set.
    struct Credentials {
        bool basic = false;
        std::string username;
        std::string password;
    };

    // A time-out below 1 second is taken as 1 (0 would mean no deadline at
    // all). The port must already lie in 1..65535; each client refuses other
    // ports with its own text (see requirePort).
    EnvelopeCall(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder);
    EnvelopeCall(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder,
                 const Credentials& credentials);

    // Sends method to path (written as given, leading slash or not) with the
    // body, or with no body when body is null, and reads the reply envelope.
    std::shared_ptr<Response> send(const std::string& method, const std::string& path,
                                   const std::string* body) const;

    // Throws Poco::Exception with text followed by the port when port lies
    // outside 1..65535; it would otherwise be cut to 16 bits and reach
    // another port. Returns port.
    static int requirePort(int port, const std::string& text);

    const std::string& getHost() const { return _host; }
    int getPort() const { return _port; }
    int getTimeout() const { return _timeout; }
    bool getNetworkByteOrder() const { return _networkByteOrder; }

private:
    const std::string _host;
    const int _port;
    const int _timeout;
    const bool _networkByteOrder;
    const Credentials _credentials;
};

}  // namespace vexa_server
