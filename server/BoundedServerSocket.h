#pragma once

#include <functional>

#include <Poco/Net/ServerSocket.h>

#include "server/BoundedSocketImpl.h"

namespace vexa_server {

// A listening TCP socket whose accepted connections are BoundedSocketImpl
// sockets, so that the connection that serves one can bound its receives.
// Bound and listened on like any ServerSocket; a copy (such as the one a
// TCPServer keeps) shares the same socket.
class BoundedServerSocket : public Poco::Net::ServerSocket {
public:
    // Makes the socket of one accepted connection from its descriptor.
    using Connection = std::function<BoundedSocketImpl*(poco_socket_t)>;

    BoundedServerSocket();
    // Accepted connections are made by connection (tests inject faults so).
    explicit BoundedServerSocket(Connection connection);
    ~BoundedServerSocket() override;
};

}  // namespace vexa_server
