#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// The base handler's tests' probe: answers the failed envelope "Request is
// not available: " + the request's path, in binary or JSON form as its
// route says.
class UnavailableRequestHandler : public BaseRequestHandler {
public:
    UnavailableRequestHandler(bool binary, bool networkByteOrder);
    ~UnavailableRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
