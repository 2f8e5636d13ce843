#pragma once

#include <string>

#include <Poco/AtomicCounter.h>
#include <Poco/Condition.h>
#include <Poco/Logger.h>
#include <Poco/Mutex.h>
#include <Poco/Runnable.h>

namespace vexa_server {

// The loop that every master worker thread runs: log the start line, then run
// passes until the stop flag is set. A pass that throws, whatever it throws, is
// logged at error level with the worker's fixed text and the loop goes on after
// a pause (the worker's failure pause, cut short by a wake-up), so a pass that
// fails every time neither spins nor floods the log.
//
// Waking is never lost: wakeUp() sets a pending flag under the condition mutex,
// and waitForWork() returns at once while it is set, so a wake-up sent while the
// worker is busy makes its next wait return immediately. The condition mutex is
// a leaf lock: nothing else is taken while it is held, so any thread may wake any
// worker whatever locks it holds.
//
// Thread safety: wakeUp(), stop() and isStopped() may be called from any thread;
// run() is the body of the worker's one thread.
class MasterWorker : public Poco::Runnable {
public:
    ~MasterWorker() override;

    MasterWorker(const MasterWorker&) = delete;
    MasterWorker& operator=(const MasterWorker&) = delete;

    // The common loop. Never lets an exception out.
    void run() final;

    // Sets the stop flag and wakes the thread; it leaves the loop at its next
    // test of the flag. Workers that clear state on stop override this and call
    // it. Takes the condition mutex only.
    virtual void stop();

    // Makes the current or the next waitForWork() return at once. Takes the
    // condition mutex only.
    void wakeUp();

    bool isStopped() const;

protected:
    // loggerName: the worker's class name; startLine: logged when the thread
    // starts; failureText: logged for an exception that escapes a pass;
    // failurePauseMs: the wait after such a pass.
    MasterWorker(const std::string& loggerName, const std::string& startLine, const std::string& failureText,
                 long failurePauseMs);

    // One pass of the worker. Returns false to leave the loop (the worker saw
    // its stop flag inside the pass).
    virtual bool runPass() = 0;

    // Runs on the worker's thread after its loop has ended, before the thread
    // does: a worker that started threads of its own joins them here. Must not
    // throw; does nothing by default.
    virtual void afterLoop() {}

    // Waits up to milliseconds for a wake-up. Returns true when woken (also by
    // a wake-up that came before the call), false on time-out; returns at once
    // once the stop flag is set. Takes the condition mutex only.
    bool waitForWork(long milliseconds);

    // Sets the stop flag without waking the thread.
    void setStopped();

    Poco::Logger& logger() const { return _logger; }

private:
    Poco::Logger& _logger;
    const std::string _startLine;
    const std::string _failureText;
    const long _failurePauseMs;

    Poco::AtomicCounter _stopped;  // 0 running, 1 stopped

    // Guarded by _conditionMutex:
    Poco::Mutex _conditionMutex;
    Poco::Condition _condition;
    bool _pending;
};

}  // namespace vexa_server
