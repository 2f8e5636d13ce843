#pragma once

#include <chrono>
#include <cstdint>

#include <Poco/Timespan.h>

#include "net/ProgressSocketImpl.h"

namespace vexa_server {

// A connected TCP socket whose waits for the peer never last long:
// - each receive waits at most the receive bound for bytes to arrive, and
//   none waits past the deadline when one is set; a receive that runs out of
//   either throws Poco::TimeoutException without reading. HTTP reads go
//   through here, so a request head can be held to one deadline while a body
//   that keeps arriving is only held to a wait per receive;
// - a send waits at most the send bound (setSendBound) each time the peer
//   takes no byte, however long the whole send takes while the peer keeps
//   taking bytes (see ProgressSocketImpl); a send that runs out of it throws
//   Poco::TimeoutException, with part of the bytes perhaps sent. Once a send
//   has thrown, for whatever reason, every later one throws
//   Poco::IOException at once: nothing may follow bytes the peer may not
//   have got, and the peer is not waited for again.
//
// Accepted by BoundedServerSocket. The bounds are set and used by the thread
// that serves the connection; shutdown() may come from any thread.
class BoundedSocketImpl : public ProgressSocketImpl {
public:
    using Clock = std::chrono::steady_clock;

    // Takes ownership of the connected socket.
    explicit BoundedSocketImpl(poco_socket_t sockfd);

    // The longest wait of one receive for its first byte.
    void setReceiveBound(const Poco::Timespan& bound);
    // From now on no receive waits past the deadline.
    void setDeadline(Clock::time_point deadline);
    void clearDeadline();

    using Poco::Net::StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags = 0) override;
    using ProgressSocketImpl::sendBytes;
    // Sends all length bytes, or throws (see above).
    int sendBytes(const void* buffer, int length, int flags = 0) override;
    // True once a send has thrown (its wait ran out or failed, or the send
    // itself failed): what the peer got of the bytes sent is then unknown.
    bool sendFailed() const { return _sendFailed; }
    // The bytes received and sent so far.
    std::uint64_t transferred() const { return _received + bytesSent(); }

protected:
    ~BoundedSocketImpl() override;

private:
    Poco::Timespan _receiveBound;
    bool _hasDeadline = false;
    Clock::time_point _deadline;
    bool _sendFailed = false;
    std::uint64_t _received = 0;
};

}  // namespace vexa_server
