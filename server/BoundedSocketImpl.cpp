#include "server/BoundedSocketImpl.h"

#include <errno.h>
#include <sys/socket.h>

#include <algorithm>

#include <Poco/Exception.h>

namespace vexa_server {

BoundedSocketImpl::BoundedSocketImpl(poco_socket_t sockfd)
    : Poco::Net::StreamSocketImpl(sockfd), _receiveBound(60, 0), _sendBound(60, 0) {}

BoundedSocketImpl::~BoundedSocketImpl() = default;

void BoundedSocketImpl::setReceiveBound(const Poco::Timespan& bound) { _receiveBound = bound; }

void BoundedSocketImpl::setSendBound(const Poco::Timespan& bound) { _sendBound = bound; }

void BoundedSocketImpl::setDeadline(Clock::time_point deadline) {
    _hasDeadline = true;
    _deadline = deadline;
}

void BoundedSocketImpl::clearDeadline() { _hasDeadline = false; }

int BoundedSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    Poco::Timespan wait = _receiveBound;
    if (_hasDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(_deadline - Clock::now()).count();
        if (left <= 0) throw Poco::TimeoutException("Request head not received in time");
        wait = std::min(wait, Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(left)));
    }
    // Readable also once the peer closed or the socket was shut down: the
    // receive below then returns at once.
    if (!poll(wait, SELECT_READ)) throw Poco::TimeoutException("No request bytes received in time");
    const int received = Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
    if (received > 0) _transferred += static_cast<std::uint64_t>(received);
    return received;
}

int BoundedSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    // What the peer got of a failed send is unknown: nothing more may follow
    // it on the connection, and nothing waits for the peer again.
    if (_sendFailed) throw Poco::IOException("The connection has already failed to send");
    const char* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    try {
        while (sent < length) {
            // Writable also once the peer has gone or the socket was shut
            // down: the send below then fails at once. The wait itself may
            // fail too (at the descriptor limit).
            if (!poll(_sendBound, SELECT_WRITE)) throw Poco::TimeoutException("No reply bytes taken in time");
            // Never blocks, so that each wait is the poll's alone.
            const ssize_t n = ::send(sockfd(), bytes + sent, static_cast<std::size_t>(length - sent),
                                     flags | MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                error(errno);
            }
            sent += static_cast<int>(n);
            _transferred += static_cast<std::uint64_t>(n);
        }
    } catch (...) {
        _sendFailed = true;
        throw;
    }
    return sent;
}

}  // namespace vexa_server
