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

    // The engine port's server settings: a connection waits at most
    // "communication.timeout" seconds (at least 1) for each further byte of
    // a request, headers and body alike, so a peer that stops sending ends
    // its connection instead of holding an engine-port thread for the
    // framework's 60 s per read. Without the key the framework's wait stays.
    static Poco::Net::HTTPServerParams::Ptr serverParams();

private:
    const bool _networkByteOrder;
};

}  // namespace vexa_server
