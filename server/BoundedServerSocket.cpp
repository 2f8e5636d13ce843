#include "server/BoundedServerSocket.h"

#include <errno.h>
#include <sys/socket.h>

#include <Poco/Net/ServerSocketImpl.h>

#include "server/BoundedSocketImpl.h"

namespace vexa_server {

namespace {

class Acceptor : public Poco::Net::ServerSocketImpl {
public:
    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddr) override {
        sockaddr_storage address;
        socklen_t length = sizeof(address);
        poco_socket_t connection;
        do {
            length = sizeof(address);
            connection = ::accept(sockfd(), reinterpret_cast<sockaddr*>(&address), &length);
        } while (connection == POCO_INVALID_SOCKET && errno == EINTR);
        if (connection == POCO_INVALID_SOCKET) error();
        clientAddr = Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length);
        return new BoundedSocketImpl(connection);
    }

protected:
    ~Acceptor() override = default;
};

}  // namespace

BoundedServerSocket::BoundedServerSocket() : Poco::Net::ServerSocket(new Acceptor, true) {}

BoundedServerSocket::~BoundedServerSocket() = default;

}  // namespace vexa_server
