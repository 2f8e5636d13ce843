/*
 * Makes a listening socket whose accept hands each new descriptor to a Connection function, so
 * each accepted connection becomes a BoundedSocketImpl or whatever socket an injected function
 * builds; the listening socket itself is an Acceptor that the ServerSocket base takes over.
 */
#include "server/BoundedServerSocket.h"

#include <errno.h>
#include <sys/socket.h>

#include <utility>

#include <Poco/Net/ServerSocketImpl.h>

#include "server/BoundedSocketImpl.h"

namespace vexa_server {

namespace {

class Acceptor : public Poco::Net::ServerSocketImpl {
public:
    explicit Acceptor(BoundedServerSocket::Connection connection) : _connection(std::move(connection)) {}

    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddr) override {
        sockaddr_storage address;
        socklen_t length = sizeof(address);
        poco_socket_t connection;
        do {
            // length is reset before each try because accept writes the address size back into it,
            // and an accept interrupted by a signal (EINTR) is simply retried.
            length = sizeof(address);
            connection = ::accept(sockfd(), reinterpret_cast<sockaddr*>(&address), &length);
        } while (connection == POCO_INVALID_SOCKET && errno == EINTR);
        // Any other accept failure throws through the base class's error().
        if (connection == POCO_INVALID_SOCKET) error();
        clientAddr = Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length);
        return _connection(connection);
    }

protected:
    ~Acceptor() override = default;

private:
    const BoundedServerSocket::Connection _connection;
};

}  // namespace

BoundedServerSocket::BoundedServerSocket()
    : BoundedServerSocket([](poco_socket_t connection) { return new BoundedSocketImpl(connection); }) {}

BoundedServerSocket::BoundedServerSocket(Connection connection)
    : Poco::Net::ServerSocket(new Acceptor(std::move(connection)), true) {}

BoundedServerSocket::~BoundedServerSocket() = default;

}  // namespace vexa_server
