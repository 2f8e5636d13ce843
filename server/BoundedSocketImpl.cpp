#include "server/BoundedSocketImpl.h"

#include <algorithm>

#include <Poco/Exception.h>

namespace vexa_server {

BoundedSocketImpl::BoundedSocketImpl(poco_socket_t sockfd)
    : ProgressSocketImpl(sockfd, Poco::Timespan(60, 0), "No reply bytes taken in time"), _receiveBound(60, 0) {}

BoundedSocketImpl::~BoundedSocketImpl() = default;

void BoundedSocketImpl::setReceiveBound(const Poco::Timespan& bound) { _receiveBound = bound; }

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
    if (received > 0) _received += static_cast<std::uint64_t>(received);
    return received;
}

int BoundedSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    // What the peer got of a failed send is unknown: nothing more may follow
    // it on the connection, and nothing waits for the peer again.
    if (_sendFailed) throw Poco::IOException("The connection has already failed to send");
    try {
        return ProgressSocketImpl::sendBytes(buffer, length, flags);
    } catch (...) {
        _sendFailed = true;
        throw;
    }
}

}  // namespace vexa_server
