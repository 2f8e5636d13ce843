#pragma once

#include <Poco/Net/HTTPRequestHandler.h>

namespace vexa_server {

// Answers a client-port path that no route matches with 404 and a short HTML
// page. Holds the place of the static web resource handler.
class NotFoundRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    NotFoundRequestHandler();
    ~NotFoundRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
