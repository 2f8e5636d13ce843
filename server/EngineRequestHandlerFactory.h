#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>

namespace vexa_server {

// Routes the engine port like ClientRequestHandlerFactory, with the engine
// routes; every handler answers in binary. A path that no route matches gets
// no handler, and the connection answers 501 itself.
//
// Reads only constants: thread-safe.
class EngineRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit EngineRequestHandlerFactory(bool networkByteOrder);
    ~EngineRequestHandlerFactory() override;

    // A new handler that the caller owns, or null for an unknown path.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

    // The engine port's session settings: a time-out of
    // "communication.timeout" seconds (at least 1) instead of the
    // framework's 60 s; without the key the framework's stays. The
    // framework's session makes it the socket's receive time-out and sets no
    // send time-out; what bounds each wait for the peer, to receive and to
    // send, is the program's connection loop (HttpConnection).
    static Poco::Net::HTTPServerParams::Ptr serverParams();

private:
    const bool _networkByteOrder;
};

}  // namespace vexa_server
