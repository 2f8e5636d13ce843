/*
 * Implements the budgeted socket. Each connect, each send round and each receive first asks
 * remaining() what is left of the budget and uses that as the wait's own time-out, so all the
 * waits together cannot outlast the budget.
 */
#include "net/DeadlineSocketImpl.h"

#include <algorithm>

#include <Poco/Exception.h>

namespace vexa_server {

DeadlineSocketImpl::DeadlineSocketImpl(const Poco::Timespan& budget) : _budget(budget) {}

void DeadlineSocketImpl::connect(const Poco::Net::SocketAddress& address) { connect(address, remaining()); }

void DeadlineSocketImpl::connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) {
    Poco::Net::StreamSocketImpl::connect(address, std::min(timeout, remaining()));
}

int DeadlineSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    const char* p = static_cast<const char*>(buffer);
    int left = length;
    // A send may take only part of the buffer, and each round spends budget, so the send time-out
    // is set again before every round. A send returning 0 or less ends the loop early and reports
    // only the bytes sent so far.
    while (left > 0) {
        Poco::Net::SocketImpl::setSendTimeout(remaining());
        const int n = Poco::Net::SocketImpl::sendBytes(p, left, flags);
        if (n <= 0) return length - left;
        p += n;
        left -= n;
    }
    return length;
}

int DeadlineSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    Poco::Net::SocketImpl::setReceiveTimeout(remaining());
    return Poco::Net::SocketImpl::receiveBytes(buffer, length, flags);
}

Poco::Timespan DeadlineSocketImpl::remaining() const {
    // For example, with a 5 s budget and 2 s elapsed, 3 s remain; at 5 s or later this throws
    // instead.
    const Poco::Timespan left = _budget - Poco::Timespan(_start.elapsed());
    if (left.totalMicroseconds() <= 0) throw Poco::TimeoutException();
    return left;
}

}  // namespace vexa_server
