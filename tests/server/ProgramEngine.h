#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <Poco/Types.h>

#include "catalogue/EngineHTTPClient.h"
#include "tests/support/StandInEngine.h"

// A stand-in engine that works with a running server program as a real engine
// does, only through the program's engine port: it registers by uploading its
// system information (a second upload reports it available) and posts every
// result list it produces to "binary/upload_task_result_list" from a thread
// of its own, as an engine does once its upload call has returned (the master
// holds its dispatch lock until it has the engine's reply). Results are
// computed as StandInEngine describes.
//
// Needs no test framework (benchmarks use it too). Thread-safe as
// StandInEngine.
class ProgramEngine {
public:
    // Throws when the registration fails.
    ProgramEngine(Poco::UInt16 masterEnginePort, bool networkByteOrder);
    ~ProgramEngine();

    ProgramEngine(const ProgramEngine&) = delete;
    ProgramEngine& operator=(const ProgramEngine&) = delete;

    vexa_test::StandInEngine& standIn() { return *_standIn; }

    // Uploads the system information with this availability (a heartbeat).
    void report(bool available);

    // Result lists the master refused or that could not be sent.
    int failedPosts() const { return _failedPosts.load(); }

private:
    void postLoop();
    // Stops the stand-in, then posts what is queued and joins the poster.
    void stop();

    vexa_server::EngineHTTPClient _client;
    std::atomic<int> _failedPosts{0};

    // Guarded by _mutex: results waiting to be posted, and the stop flag.
    std::mutex _mutex;
    std::condition_variable _queued;
    std::deque<std::shared_ptr<vexa_server::TaskGroupResultList>> _queue;
    bool _stopping = false;

    std::thread _poster;
    std::unique_ptr<vexa_test::StandInEngine> _standIn;
};
