#include "server/NotFoundRequestHandler.h"

#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace vexa_server {

NotFoundRequestHandler::NotFoundRequestHandler() = default;

NotFoundRequestHandler::~NotFoundRequestHandler() = default;

void NotFoundRequestHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
    // The request's path is not echoed: it is the client's text and would
    // need escaping to appear in a page.
    static const std::string kPage =
        "<html><head><title>404 Not Found</title></head>"
        "<body><h1>404 Not Found</h1><p>The requested resource was not found.</p></body></html>";
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
    response.setContentType("text/html");
    response.sendBuffer(kPage.data(), kPage.size());
}

}  // namespace vexa_server
