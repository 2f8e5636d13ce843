#pragma once

#include <cstddef>
#include <memory>

#include <Poco/Types.h>

class ProgramEngine;

// A stand-in engine registered with a running server program
// (tests/server/ProgramEngine), behind a header that names no class of the
// server build of model/, so that the client library's tests, which are the
// client build, can use it.
class RegisteredEngine {
public:
    // Registers at once; throws when the master refuses the engine.
    RegisteredEngine(Poco::UInt16 masterEnginePort, bool networkByteOrder);
    ~RegisteredEngine();
    RegisteredEngine(const RegisteredEngine&) = delete;
    RegisteredEngine& operator=(const RegisteredEngine&) = delete;

    // Uploaded task lists get no reply until the engine goes.
    void hangTaskLists();
    // Results give every input-output array back as a byte array of as many
    // elements: a result of another type than the job sent.
    void returnArraysAsBytes();
    // The task lists taken so far.
    std::size_t taskListCount();
    // Waits up to milliseconds for a task list to arrive, taken or hung;
    // true when one did.
    bool waitForTaskListUpload(long milliseconds);
    // Result lists the master refused or that could not be sent.
    int failedPosts() const;

private:
    std::unique_ptr<ProgramEngine> _engine;
};
