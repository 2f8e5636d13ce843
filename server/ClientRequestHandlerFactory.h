#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace vexa_server {

// Routes the client port: the decoded path of the request target (no query,
// no fragment) is compared for exact, case-sensitive equality with each
// route in order; the first equal one makes its handler. Any other path goes
// to the static web resource handler.
// A target that is not a valid URI throws Poco::SyntaxException; the
// program's connections refuse such a target with 400 before routing it.
//
// Reads only constants after construction: any number of worker threads may
// call createRequestHandler at once.
class ClientRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit ClientRequestHandlerFactory(bool networkByteOrder);
    ~ClientRequestHandlerFactory() override;

    // A new handler that the caller owns; never null.
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

private:
    const bool _networkByteOrder;
};

}  // namespace vexa_server
