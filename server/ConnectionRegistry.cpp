/*
 * Tracks a port's open sockets in a mutex-guarded set and mirrors its size and the stop flag in
 * atomics, so crowded() and stopping() read them without locking while add, remove and the stop
 * sequence beginStop, waitUntilEmpty, shutdownOpen change them under the lock.
 */
#include "server/ConnectionRegistry.h"

#include <Poco/Exception.h>

namespace vexa_server {

ConnectionRegistry::ConnectionRegistry(int threads) : _threads(threads) {}

bool ConnectionRegistry::add(Poco::Net::SocketImpl* socket) {
    std::lock_guard<std::mutex> lock(_mutex);
    // This check runs under the same lock that beginStop takes, so once beginStop has returned no
    // later add succeeds.
    if (_stopping.load()) return false;
    _sockets.insert(socket);
    _open.store(static_cast<int>(_sockets.size()));
    return true;
}

void ConnectionRegistry::remove(Poco::Net::SocketImpl* socket) {
    std::lock_guard<std::mutex> lock(_mutex);
    _sockets.erase(socket);
    _open.store(static_cast<int>(_sockets.size()));
    if (_sockets.empty()) _emptied.notify_all();
}

void ConnectionRegistry::beginStop() {
    std::lock_guard<std::mutex> lock(_mutex);
    _stopping.store(true);
}

void ConnectionRegistry::waitUntilEmpty(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(_mutex);
    _emptied.wait_until(lock, deadline, [this] { return _sockets.empty(); });
}

void ConnectionRegistry::shutdownOpen() {
    std::lock_guard<std::mutex> lock(_mutex);
    for (Poco::Net::SocketImpl* socket : _sockets) {
        try {
            socket->shutdown();
        } catch (const Poco::Exception&) {
        }
    }
}

}  // namespace vexa_server
