#include "net/ProgressSocketImpl.h"

#include <errno.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include <Poco/Exception.h>

namespace VEXA_NS {

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the send queue for the peer's progress.
constexpr std::chrono::milliseconds kProgressLook(100);

Poco::Timespan toTimespan(Clock::duration duration) {
    return Poco::Timespan(
        static_cast<Poco::Timespan::TimeDiff>(std::chrono::duration_cast<std::chrono::microseconds>(duration).count()));
}

}  // namespace

ProgressSocketImpl::ProgressSocketImpl(const Poco::Timespan& sendBound, const std::string& stallText)
    : _sendBound(sendBound), _stallText(stallText) {}

ProgressSocketImpl::ProgressSocketImpl(poco_socket_t sockfd, const Poco::Timespan& sendBound,
                                       const std::string& stallText)
    : Poco::Net::StreamSocketImpl(sockfd), _sendBound(sendBound), _stallText(stallText) {}

ProgressSocketImpl::~ProgressSocketImpl() = default;

void ProgressSocketImpl::setSendBound(const Poco::Timespan& bound) { _sendBound = bound; }

int ProgressSocketImpl::sendBytes(const void* buffer, int length, int flags) {
    const char* bytes = static_cast<const char*>(buffer);
    int sent = 0;
    while (sent < length) {
        // Writable also once the peer has gone or the socket was shut down:
        // the send below then fails at once.
        if (!awaitPeer(_sendBound, SELECT_WRITE)) throw Poco::TimeoutException(_stallText);
        // Never blocks, so that each wait is awaitPeer's alone.
        const ssize_t n = ::send(sockfd(), bytes + sent, static_cast<std::size_t>(length - sent),
                                 flags | MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            error(errno);
        }
        sent += static_cast<int>(n);
        _bytesSent += static_cast<std::uint64_t>(n);
    }
    return sent;
}

bool ProgressSocketImpl::awaitPeer(const Poco::Timespan& bound, int mode) {
    // As a socket takes a negative time-out.
    if (bound.totalMicroseconds() < 0) return poll(Poco::Timespan(0), mode);
    const bool limited = bound.totalMicroseconds() > 0;
    const auto boundDuration = std::chrono::microseconds(bound.totalMicroseconds());
    // A socket that is ready costs every send one poll and nothing more; the
    // peer's progress is looked at, and the bound counted, from the end of
    // this first look on, so a stalled peer is waited for up to one look
    // beyond the bound, never less than the bound.
    Clock::duration look = kProgressLook;
    if (limited) look = std::min<Clock::duration>(look, boundDuration);
    if (poll(toTimespan(look), mode)) return true;
    Clock::time_point end = Clock::now() + boundDuration;
    long queued = unacknowledged();
    for (;;) {
        look = kProgressLook;
        if (limited) {
            const Clock::duration left = end - Clock::now();
            if (left <= Clock::duration::zero()) return false;
            look = std::min(look, left);
        }
        if (poll(toTimespan(look), mode)) return true;
        // Looked at before the end is: a wait that was itself held up (a
        // busy machine) still counts what the peer took meanwhile.
        const long now = unacknowledged();
        if (now >= 0 && now < queued) end = Clock::now() + boundDuration;
        queued = now;
    }
}

long ProgressSocketImpl::unacknowledged() const {
    int queued = 0;
    if (::ioctl(sockfd(), SIOCOUTQ, &queued) != 0) return -1;
    return queued;
}

}  // namespace VEXA_NS
