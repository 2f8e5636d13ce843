#include "tests/server/ProgramEngine.h"

#include "model/EngineSystemInfo.h"

namespace {

constexpr int kTimeoutSeconds = 10;

}  // namespace

// Members start in declaration order, so _mutex and _queue exist before _poster's thread runs
// postLoop.
ProgramEngine::ProgramEngine(Poco::UInt16 masterEnginePort, bool networkByteOrder)
    : _client("127.0.0.1", masterEnginePort, kTimeoutSeconds, networkByteOrder),
      _poster([this] { postLoop(); }),
      _standIn(new vexa_test::StandInEngine(networkByteOrder)) {
    _standIn->setResultHandler([this](const std::shared_ptr<vexa_server::TaskGroupResultList>& result) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _queue.push_back(result);
        }
        _queued.notify_one();
    });
    // The first upload registers the engine (the master asks for its
    // device); the second is applied as its status.
    try {
        report(true);
        report(true);
    } catch (...) {
        // The destructor does not run when a constructor throws, and the poster is still joinable,
        // so it is joined here first.
        stop();
        throw;
    }
}

ProgramEngine::~ProgramEngine() { stop(); }

void ProgramEngine::stop() {
    // The stand-in's threads end first: nothing is queued after that.
    _standIn.reset();
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _queued.notify_one();
    _poster.join();
}

void ProgramEngine::postLoop() {
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        _queued.wait(lock, [this] { return _stopping || !_queue.empty(); });
        // The queue is only empty here when _stopping is set, so a stop still posts every queued
        // result before returning.
        if (_queue.empty()) return;
        auto result = _queue.front();
        _queue.pop_front();
        lock.unlock();
        try {
            _client.uploadTaskGroupResultList(result);
        } catch (...) {
            ++_failedPosts;
        }
        lock.lock();
    }
}

void ProgramEngine::report(bool available) {
    auto info = std::make_shared<vexa_server::EngineSystemInfo>(_standIn->port(), "stand-in");
    info->setSystemStatus(available);
    _client.uploadSystemInfo(info);
}
