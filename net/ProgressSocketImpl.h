#pragma once

#include <cstdint>
#include <string>

#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>

#include "model/Namespace.h"

namespace VEXA_NS {

// A TCP stream socket whose waits for the peer end only when the peer makes
// no progress: a send fails only when the peer has taken no byte for a whole
// send bound, however long the whole send takes while it keeps taking some.
//
// The peer's taking shows as the socket's send queue shrinking (what the
// peer's TCP acknowledged), looked at a few times a second during each wait.
// Waiting for the socket to become writable, or a blocking send, would not
// do: the kernel wakes those only once a large share of the send queue has
// drained, megabytes as it autotunes, which a peer reading steadily but
// slowly may take far longer than any bound to read. The peer's TCP may
// itself hold back what it acknowledges until the reader has made room for
// a whole segment (64 KiB on loopback), so a bound must exceed the time the
// peer takes to read that much.
//
// Compiled into the server, for its connections, and into the client
// library, for its calls. Used by one thread at a time, like any socket.
class ProgressSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    // A socket to connect. stallText is the message of the
    // Poco::TimeoutException a stalled send throws (empty: none).
    ProgressSocketImpl(const Poco::Timespan& sendBound, const std::string& stallText);
    // Takes ownership of a connected socket.
    ProgressSocketImpl(poco_socket_t sockfd, const Poco::Timespan& sendBound, const std::string& stallText);

    // The longest time a send waits for the peer to take more bytes; 0
    // waits without limit, less than 0 not at all.
    void setSendBound(const Poco::Timespan& bound);

    using Poco::Net::StreamSocketImpl::sendBytes;
    // Sends all length bytes, or throws: Poco::TimeoutException with the
    // stall text when the peer took no byte for a whole send bound (part of
    // the bytes perhaps sent), POCO's network exceptions when a send or a
    // wait fails.
    int sendBytes(const void* buffer, int length, int flags = 0) override;

    // The bytes sent so far.
    std::uint64_t bytesSent() const { return _bytesSent; }

protected:
    ~ProgressSocketImpl() override;

    // Waits until poll() finds the socket ready for mode (SELECT_READ,
    // SELECT_WRITE), or until the peer has taken no byte of the send queue
    // for a whole bound (0: no limit; less than 0: no wait), counted from
    // the first look that does not find it ready; true when ready. Bytes the
    // peer takes start a new wait, so a receive that waits this way is not
    // cut while the peer is still reading what was sent before it.
    bool awaitPeer(const Poco::Timespan& bound, int mode);

    // The bytes in the send queue, sent or not, that the peer has not
    // acknowledged; -1 when the kernel cannot tell. Tests script a peer here.
    virtual long unacknowledged() const;

private:
    Poco::Timespan _sendBound;
    const std::string _stallText;
    std::uint64_t _bytesSent = 0;
};

}  // namespace VEXA_NS
