#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace vexa_server {

// Routes the engine port like ClientRequestHandlerFactory, with the engine
// routes; every handler answers in binary. A path that no route matches gets
// no handler, and the HTTP server answers 501 itself.
//
// Reads only constants after construction: thread-safe.
class EngineRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit EngineRequestHandlerFactory(bool networkByteOrder);
    ~EngineRequestHandlerFactory() override;

    // A new handler that the caller owns, or null for an unknown path.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    const bool _networkByteOrder;
};

}  // namespace vexa_server
