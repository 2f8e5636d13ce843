/*
 * Implements the worker loop: run() alternates passes with pauses, while stop(), wakeUp() and
 * waitForWork() meet through a pending flag and one condition guarded by a single mutex.
 */
#include "master/MasterWorker.h"

#include <exception>

#include <Poco/Clock.h>

namespace vexa_server {

MasterWorker::MasterWorker(const std::string& loggerName, const std::string& startLine,
                           const std::string& failureText, long failurePauseMs)
    : _logger(Poco::Logger::get(loggerName)),
      _startLine(startLine),
      _failureText(failureText),
      _failurePauseMs(failurePauseMs),
      _stopped(0),
      _pending(false) {}

MasterWorker::~MasterWorker() = default;

void MasterWorker::run() {
    try {
        _logger.information(_startLine);
    } catch (...) {
        // A failing log channel must not end the thread.
    }
    while (!isStopped()) {
        bool failed = false;
        try {
            if (!runPass()) break;
        } catch (...) {
            failed = true;
        }
        if (failed) {
            try {
                _logger.error(_failureText);
            } catch (...) {
            }
            // The pause ends early on stop as well, since waitForWork tests the flag, and the loop
            // test then exits.
            waitForWork(_failurePauseMs);
        }
    }
    afterLoop();
}

void MasterWorker::stop() {
    setStopped();
    wakeUp();
}

void MasterWorker::wakeUp() {
    Poco::Mutex::ScopedLock lock(_conditionMutex);
    _pending = true;
    _condition.signal();
}

bool MasterWorker::isStopped() const { return _stopped.value() != 0; }

void MasterWorker::setStopped() { _stopped = 1; }

bool MasterWorker::waitForWork(long milliseconds) {
    Poco::Mutex::ScopedLock lock(_conditionMutex);
    // A monotonic deadline: the wall clock may step while we wait.
    const Poco::Clock start;
    // Microseconds, the unit of Poco::Clock::ClockDiff: 250 ms gives 250000.
    const Poco::Clock::ClockDiff limit = static_cast<Poco::Clock::ClockDiff>(milliseconds) * 1000;
    while (!_pending && !isStopped()) {
        const Poco::Clock::ClockDiff left = limit - start.elapsed();
        if (left <= 0) break;
        // Rounded up so a remainder below one millisecond still waits: 1500 µs left gives 2 ms,
        // never 0, which would spin.
        const long waitMs = static_cast<long>((left + 999) / 1000);
        _condition.tryWait(_conditionMutex, waitMs);
    }
    const bool woken = _pending;
    // Cleared so that one wake-up ends one wait only.
    _pending = false;
    return woken;
}

}  // namespace vexa_server
