#pragma once

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include "server/HttpConnection.h"

namespace vexa_server {

class ConnectionRegistry;

// Makes an HttpConnection for each connection that a TCPServer accepted on a
// BoundedServerSocket, all with the same request handler factory, server
// settings, registry and limits.
//
// Borrows the registry, which must outlive the server. Thread-safe.
class HttpConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    HttpConnectionFactory(Poco::Net::HTTPRequestHandlerFactory::Ptr factory, Poco::Net::HTTPServerParams::Ptr params,
                          ConnectionRegistry& registry, const HttpConnection::Limits& limits);
    ~HttpConnectionFactory() override;

    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override;

private:
    const Poco::Net::HTTPRequestHandlerFactory::Ptr _factory;
    const Poco::Net::HTTPServerParams::Ptr _params;
    ConnectionRegistry& _registry;
    const HttpConnection::Limits _limits;
};

}  // namespace vexa_server
