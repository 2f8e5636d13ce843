#pragma once

#include <chrono>

#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

namespace vexa_server {

// A connected TCP socket whose receives never wait long: each waits at most
// the per-receive bound for bytes to arrive, and none waits past the
// deadline when one is set. A receive that runs out of either throws
// Poco::TimeoutException without reading. HTTP reads go through here, so a
// request head can be held to one deadline while a body that keeps arriving
// is only held to a wait per receive.
//
// Accepted by BoundedServerSocket. The bounds are set and used by the thread
// that serves the connection; shutdown() may come from any thread.
class BoundedReceiveSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    using Clock = std::chrono::steady_clock;

    // Takes ownership of the connected socket.
    explicit BoundedReceiveSocketImpl(poco_socket_t sockfd);

    // The longest wait of one receive for its first byte.
    void setReceiveBound(const Poco::Timespan& bound);
    // From now on no receive waits past the deadline.
    void setDeadline(Clock::time_point deadline);
    void clearDeadline();

    using Poco::Net::StreamSocketImpl::receiveBytes;
    int receiveBytes(void* buffer, int length, int flags = 0) override;

protected:
    ~BoundedReceiveSocketImpl() override;

private:
    Poco::Timespan _receiveBound;
    bool _hasDeadline = false;
    Clock::time_point _deadline;
};

}  // namespace vexa_server
