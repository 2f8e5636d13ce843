#pragma once

#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>

namespace vexa_server {

// One entry of a port's routing table: a path, the reply form of its
// handler and how to make the handler for a request.
struct Route {
    using Maker = Poco::Net::HTTPRequestHandler* (*)(const Poco::Net::HTTPServerRequest& request, bool binary,
                                                     bool networkByteOrder);

    const std::string* path;
    bool binary;
    Maker make;

    // The first route of [begin, end) whose path equals the decoded path of
    // the request target, or null. Throws Poco::SyntaxException for a target
    // that is not a URI.
    static const Route* find(const Route* begin, const Route* end, const Poco::Net::HTTPServerRequest& request);
};

// The Maker of a handler class constructed from (binary, networkByteOrder):
// every routed handler of both ports is admitted to its request here, so
// none leaves an unread body on a kept connection.
template <class Handler>
Poco::Net::HTTPRequestHandler* makeHandler(const Poco::Net::HTTPServerRequest& request, bool binary,
                                           bool networkByteOrder) {
    auto* handler = new Handler(binary, networkByteOrder);
    handler->admit(request);
    return handler;
}

}  // namespace vexa_server
