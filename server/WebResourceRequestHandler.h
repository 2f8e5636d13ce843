#pragma once

#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace vexa_server {

// Serves a client-port request that no API route matches from the folder
// "web.path": the file the request target names (undecoded, query included;
// "/" stands for "/index.html") with 200, its size, modification time and
// media type, and no body for HEAD. Anything else, a failure included, gets
// the 404 error page. Reads "web.path" on every request. A request body is
// never read, so a request that carries one closes the connection after
// the reply.
//
// One object per request; shares nothing but the configuration, which it
// only reads.
class WebResourceRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    WebResourceRequestHandler();
    ~WebResourceRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // Logs message at error level and answers 404 with an HTML page that
    // shows it escaped. Never throws: a page that cannot be sent is only
    // logged once more.
    void sendErrorPage(Poco::Net::HTTPServerResponse& response, const std::string& message);
};

}  // namespace vexa_server
