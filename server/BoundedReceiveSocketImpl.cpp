/*
 * Holds each receive to a bounded wait. It polls for readability for at most the receive bound,
 * cut down to the time left before any set deadline, and throws Poco::TimeoutException instead of
 * reading when nothing arrives in time.
 */
#include "server/BoundedReceiveSocketImpl.h"

#include <algorithm>

#include <Poco/Exception.h>

namespace vexa_server {

BoundedReceiveSocketImpl::BoundedReceiveSocketImpl(poco_socket_t sockfd)
    : Poco::Net::StreamSocketImpl(sockfd), _receiveBound(60, 0) {}

BoundedReceiveSocketImpl::~BoundedReceiveSocketImpl() = default;

void BoundedReceiveSocketImpl::setReceiveBound(const Poco::Timespan& bound) { _receiveBound = bound; }

void BoundedReceiveSocketImpl::setDeadline(Clock::time_point deadline) {
    _hasDeadline = true;
    _deadline = deadline;
}

void BoundedReceiveSocketImpl::clearDeadline() { _hasDeadline = false; }

int BoundedReceiveSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    Poco::Timespan wait = _receiveBound;
    if (_hasDeadline) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(_deadline - Clock::now()).count();
        if (left <= 0) throw Poco::TimeoutException("Request head not received in time");
        // With a deadline 2.5 s away and the 60 s bound, the poll waits 2.5 s.
        wait = std::min(wait, Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(left)));
    }
    // Readable also once the peer closed or the socket was shut down: the
    // receive below then returns at once.
    if (!poll(wait, SELECT_READ)) throw Poco::TimeoutException("No request bytes received in time");
    return Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
}

}  // namespace vexa_server
