/*
 * Answers every request with the base handler's failed envelope naming the request's path, in the
 * binary or JSON form chosen at construction, and passes that reply through runGuarded with the
 * failure prefix and unexpected-exception text it is given.
 */
#include "tests/server/UnavailableRequestHandler.h"

#include <Poco/URI.h>

namespace vexa_server {

UnavailableRequestHandler::UnavailableRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

UnavailableRequestHandler::~UnavailableRequestHandler() = default;

void UnavailableRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "UnavailableRequestHandler";
    // Poco::URI splits off the query, so only the path is quoted: a request for "/x?a=1" is
    // answered "Request is not available: /x".
    runGuarded(response, kLogger, "Failed to process request. ", "Failed to process request. Unexpected exception",
               [&] { sendErrorResponse(response, kLogger, "Request is not available: " + Poco::URI(request.getURI()).getPath()); });
}

}  // namespace vexa_server
