#pragma once

#include <Poco/Net/ServerSocket.h>

namespace vexa_server {

// A listening TCP socket whose accepted connections are BoundedSocketImpl
// sockets, so that the connection that serves one can bound its receives.
// Bound and listened on like any ServerSocket; a copy (such as the one a
// TCPServer keeps) shares the same socket.
class BoundedServerSocket : public Poco::Net::ServerSocket {
public:
    BoundedServerSocket();
    ~BoundedServerSocket() override;
};

}  // namespace vexa_server
