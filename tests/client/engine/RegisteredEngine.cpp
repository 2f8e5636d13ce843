/*
 * Wraps a ProgramEngine so that tests can steer it and read what it received. Each method forwards
 * either to the object that standIn() returns or to the engine itself.
 */
#include "RegisteredEngine.h"

#include <Poco/Thread.h>

#include "tests/server/ProgramEngine.h"

RegisteredEngine::RegisteredEngine(Poco::UInt16 masterEnginePort, bool networkByteOrder)
    : _engine(new ProgramEngine(masterEnginePort, networkByteOrder)) {}

RegisteredEngine::~RegisteredEngine() = default;

void RegisteredEngine::hangTaskLists() { _engine->standIn().setUploadReply(vexa_test::StandInEngine::Reply::Hang); }

void RegisteredEngine::returnArraysAsBytes() {
    _engine->standIn().setResults(vexa_test::StandInEngine::Results::ByteArrays);
}

std::size_t RegisteredEngine::taskListCount() { return _engine->standIn().taskLists().size(); }

// Polls every 20 ms for a request to the upload target, so a hung upload counts too. It checks
// once more after the limit: 50 ms checks at 0, 20, 40 and 60 ms waited.
bool RegisteredEngine::waitForTaskListUpload(long milliseconds) {
    for (long waited = 0;; waited += 20) {
        for (const auto& request : _engine->standIn().requests()) {
            if (request.target == "/binary/upload_task_list") return true;
        }
        if (waited >= milliseconds) return false;
        Poco::Thread::sleep(20);
    }
}

int RegisteredEngine::failedPosts() const { return _engine->failedPosts(); }
