/*
 * Builds one HttpConnection for each accepted socket and gives each the same handler factory,
 * server parameters, registry and limits that the constructor stored.
 */
#include "server/HttpConnectionFactory.h"

namespace vexa_server {

HttpConnectionFactory::HttpConnectionFactory(Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                                             Poco::Net::HTTPServerParams::Ptr params, ConnectionRegistry& registry,
                                             const HttpConnection::Limits& limits)
    : _factory(factory), _params(params), _registry(registry), _limits(limits) {}

HttpConnectionFactory::~HttpConnectionFactory() = default;

Poco::Net::TCPServerConnection* HttpConnectionFactory::createConnection(const Poco::Net::StreamSocket& socket) {
    // The caller owns the new connection, which copies the limits and shares both pointers.
    return new HttpConnection(socket, _params, _factory, _registry, _limits);
}

}  // namespace vexa_server
