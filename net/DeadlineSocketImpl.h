#pragma once

#include <Poco/Clock.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

namespace vexa_server {

// A stream socket whose every wait (connect, each send, each receive) is
// bounded by what is left of one overall budget, counted from construction.
// Per-wait time-outs alone would let a peer that trickles one byte per wait
// hold a call for ever. The budget runs on the monotonic clock, so a step of
// the wall clock neither stretches nor cuts it.
//
// Once the budget is spent, the next wait throws Poco::TimeoutException.
// Used by one thread at a time, like any socket.
class DeadlineSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit DeadlineSocketImpl(const Poco::Timespan& budget);

    using Poco::Net::StreamSocketImpl::connect;
    using Poco::Net::StreamSocketImpl::receiveBytes;
    using Poco::Net::StreamSocketImpl::sendBytes;

    void connect(const Poco::Net::SocketAddress& address) override;
    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override;
    int sendBytes(const void* buffer, int length, int flags) override;
    int receiveBytes(void* buffer, int length, int flags) override;

protected:
    ~DeadlineSocketImpl() override = default;

private:
    // What is left of the budget; throws Poco::TimeoutException when nothing
    // is, since a zero socket time-out would mean no limit at all.
    Poco::Timespan remaining() const;

    const Poco::Clock _start;
    const Poco::Timespan _budget;
};

}  // namespace vexa_server
