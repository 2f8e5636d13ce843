#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Timespan.h>

namespace vexa_server {

// Routes the engine port like ClientRequestHandlerFactory, with the engine
// routes; every handler answers in binary. A path that no route matches gets
// no handler, and the HTTP server answers 501 itself.
//
// A routed request's connection waits at most "communication.timeout"
// seconds (read once, at construction; at least 1) for each further byte:
// a body that makes no progress for that long fails its request, which then
// closes the connection, instead of holding an engine-port thread for the
// framework's 60 s per read. Without the key the framework's wait stays.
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
    // Zero: the framework's own receive time-out is kept.
    const Poco::Timespan _receiveTimeout;
};

}  // namespace vexa_server
