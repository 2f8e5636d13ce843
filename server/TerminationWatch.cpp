/*
 * Takes termination signals on one dedicated thread with sigwait, records the first as a request,
 * runs the registered action and wakes waiters. The mutex orders this against whenRequested,
 * Action's destructor and the destructor's shutdown.
 */
#include "server/TerminationWatch.h"

#include <pthread.h>

#include <utility>

namespace vexa_server {

sigset_t TerminationWatch::signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    sigaddset(&set, SIGHUP);
    return set;
}

void TerminationWatch::blockSignals() {
    const sigset_t set = signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A peer that closes its socket must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
}

// _thread is the last member, so the mutex and flags exist before run() starts.
TerminationWatch::TerminationWatch() : _thread([this] { run(); }) {}

TerminationWatch::~TerminationWatch() {
    bool running;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _closing = true;
        // Once a signal has been taken, the thread is leaving on its own and needs no wake-up.
        running = !_requested;
    }
    // A signal of the watched set, sent to the watch's thread alone, ends its
    // wait; _closing makes it no request.
    if (running) pthread_kill(_thread.native_handle(), SIGTERM);
    _thread.join();
}

void TerminationWatch::run() {
    const sigset_t set = signals();
    int signal = 0;
    // Retries until sigwait succeeds; which signal arrived does not matter.
    while (sigwait(&set, &signal) != 0) {
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_closing) return;
        _requested = true;
        if (_action) _action();
    }
    _requestedChanged.notify_all();
}

bool TerminationWatch::requested() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _requested;
}

void TerminationWatch::wait() const {
    std::unique_lock<std::mutex> lock(_mutex);
    _requestedChanged.wait(lock, [this] { return _requested; });
}

TerminationWatch::Action TerminationWatch::whenRequested(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_requested) {
        // Runs on the caller's thread with the mutex held, so the action cannot overlap the watch
        // thread's run.
        action();
    } else {
        _action = std::move(action);
    }
    return Action(*this);
}

TerminationWatch::Action::~Action() {
    std::lock_guard<std::mutex> lock(_watch._mutex);
    _watch._action = nullptr;
}

}  // namespace vexa_server
