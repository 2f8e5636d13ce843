#pragma once

#include <cstddef>
#include <memory>

#include <Poco/Types.h>

// A stand-in engine (tests/support/StandInEngine) registered with a real
// master over loopback: it uploads its system information to the master's
// engine port, and the results it computes for each task list it takes go
// back to the master's engine port as an engine sends them.
//
// Built by the server build of model/; this header names none of its
// classes, so that the client library's tests can use it.
class RegisteredEngine {
public:
    // Registers at once; throws when the master refuses the engine.
    RegisteredEngine(Poco::UInt16 masterEnginePort, bool networkByteOrder);
    ~RegisteredEngine();
    RegisteredEngine(const RegisteredEngine&) = delete;
    RegisteredEngine& operator=(const RegisteredEngine&) = delete;

    // Uploaded task lists get no reply until the engine goes.
    void hangTaskLists();
    // The task lists taken so far.
    std::size_t taskListCount() const;

private:
    struct Parts;
    std::unique_ptr<Parts> _parts;
};
