#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include <Poco/Net/SocketImpl.h>

namespace vexa_server {

// The connections open on one port, each holding one of the port's threads
// while it lives. Connections ask it whether every thread is taken (then an
// idle kept-alive connection gives its thread back early) and whether the
// stop has begun; the stop waits here for them to end and shuts down the
// sockets of those that do not end in time.
//
// Thread-safe. A registered socket stays valid until remove(): a connection
// removes its socket before closing it.
class ConnectionRegistry {
public:
    using Clock = std::chrono::steady_clock;

    // threads: the most connections the port serves at once.
    explicit ConnectionRegistry(int threads);

    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    // Registers a connection's socket; false once the stop has begun (the
    // connection then ends without reading).
    bool add(Poco::Net::SocketImpl* socket);
    void remove(Poco::Net::SocketImpl* socket);

    // True while as many connections are open as the port has threads.
    bool crowded() const { return _open.load() >= _threads; }
    bool stopping() const { return _stopping.load(); }

    // Refuses further connections; idle connections see stopping() and end.
    void beginStop();
    // Waits until no connection is open or the deadline passes.
    void waitUntilEmpty(Clock::time_point deadline);
    // Shuts down the sockets of the connections still open, so that their
    // blocked reads and writes return at once. Failures are ignored: the
    // peer may have gone already.
    void shutdownOpen();

private:
    const int _threads;
    std::atomic<int> _open{0};
    std::atomic<bool> _stopping{false};

    // Guarded by _mutex: the open sockets. Written together with _open and
    // _stopping, which are also read without it.
    std::mutex _mutex;
    std::condition_variable _emptied;
    std::set<Poco::Net::SocketImpl*> _sockets;
};

}  // namespace vexa_server
