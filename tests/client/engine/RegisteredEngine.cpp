#include "RegisteredEngine.h"

#include "tests/server/ProgramEngine.h"

RegisteredEngine::RegisteredEngine(Poco::UInt16 masterEnginePort, bool networkByteOrder)
    : _engine(new ProgramEngine(masterEnginePort, networkByteOrder)) {}

RegisteredEngine::~RegisteredEngine() = default;

void RegisteredEngine::hangTaskLists() { _engine->standIn().setUploadReply(vexa_test::StandInEngine::Reply::Hang); }

void RegisteredEngine::returnArraysAsBytes() {
    _engine->standIn().setResults(vexa_test::StandInEngine::Results::ByteArrays);
}

std::size_t RegisteredEngine::taskListCount() { return _engine->standIn().taskLists().size(); }

int RegisteredEngine::failedPosts() const { return _engine->failedPosts(); }
