#pragma once

#include <signal.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vexa_server {

// Waits on a thread of its own for a termination signal (SIGINT, SIGTERM,
// SIGQUIT, SIGHUP), so that one is seen at once also while the main thread
// is busy starting the program. Every thread must keep these signals blocked
// (blockSignals() before any thread starts): only this thread takes them.
//
// At the first signal it runs the action given to whenRequested(), if one is
// set, and wakes wait(); it takes no further signal. Thread-safe; the action
// runs on the watch's thread under its mutex, so it must not call back into
// the watch.
class TerminationWatch {
public:
    // The signals that end the run.
    static sigset_t signals();
    // Blocks them in the calling thread, which every thread it starts
    // inherits, and ignores SIGPIPE.
    static void blockSignals();

    // Starts the watch's thread.
    TerminationWatch();
    // Ends the watch's thread (no signal is taken after that) and joins it.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // Whether a signal has arrived.
    bool requested() const;
    // Returns once a signal has arrived.
    void wait() const;

    // Runs action when a signal arrives, while the returned object lives;
    // at once, on the caller's thread, when one has arrived already. Its
    // destruction waits for a run under way. One action at a time.
    class Action {
    public:
        ~Action();
        Action(const Action&) = delete;
        Action& operator=(const Action&) = delete;

    private:
        friend class TerminationWatch;
        explicit Action(TerminationWatch& watch) : _watch(watch) {}
        TerminationWatch& _watch;
    };
    Action whenRequested(std::function<void()> action);

private:
    void run();

    // Guards the fields below; the action runs under it.
    mutable std::mutex _mutex;
    mutable std::condition_variable _requestedChanged;
    bool _requested = false;
    bool _closing = false;
    std::function<void()> _action;

    std::thread _thread;
};

}  // namespace vexa_server
