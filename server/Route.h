#pragma once

#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>

namespace vexa_server {

// One entry of a port's routing table: a path, the reply form of its
// handler and how to make the handler.
struct Route {
    using Maker = Poco::Net::HTTPRequestHandler* (*)(bool binary, bool networkByteOrder);

    const std::string* path;
    bool binary;
    Maker make;

    // The first route of [begin, end) whose path equals the decoded path of
    // the request target, or null. Throws Poco::SyntaxException for a target
    // that is not a URI.
    static const Route* find(const Route* begin, const Route* end, const Poco::Net::HTTPServerRequest& request);
};

// The Maker of a handler class constructed from (binary, networkByteOrder).
template <class Handler>
Poco::Net::HTTPRequestHandler* makeHandler(bool binary, bool networkByteOrder) {
    return new Handler(binary, networkByteOrder);
}

}  // namespace vexa_server
