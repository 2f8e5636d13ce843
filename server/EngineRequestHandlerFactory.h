#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>

namespace vexa_server {

// Routes the engine port like ClientRequestHandlerFactory, with the engine
// routes; every handler answers in binary. A path that no route matches gets
// no handler, and the HTTP server answers 501 itself.
//
// Reads only constants: thread-safe.
class EngineRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit EngineRequestHandlerFactory(bool networkByteOrder);
    ~EngineRequestHandlerFactory() override;

    // A new handler that the caller owns, or null for an unknown path.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

    // The engine port's session settings: its socket's time-out is
    // "communication.timeout" seconds (at least 1) instead of the
    // framework's 60 s, for sends as for reads; without the key the
    // framework's stays. The program's connection loop (HttpConnection)
    // bounds every wait for a request's bytes by its own limits as well.
    static Poco::Net::HTTPServerParams::Ptr serverParams();

private:
    const bool _networkByteOrder;
};

}  // namespace vexa_server
