#include "RegisteredEngine.h"

#include "catalogue/EngineHTTPClient.h"
#include "model/EngineSystemInfo.h"
#include "tests/support/StandInEngine.h"

struct RegisteredEngine::Parts {
    Parts(Poco::UInt16 masterEnginePort, bool networkByteOrder)
        : engine(networkByteOrder), master("127.0.0.1", masterEnginePort, 10, networkByteOrder) {}

    vexa_test::StandInEngine engine;
    vexa_server::EngineHTTPClient master;
};

RegisteredEngine::RegisteredEngine(Poco::UInt16 masterEnginePort, bool networkByteOrder)
    : _parts(new Parts(masterEnginePort, networkByteOrder)) {
    Parts& parts = *_parts;
    parts.engine.setResultHandler([&parts](const std::shared_ptr<vexa_server::TaskGroupResultList>& results) {
        parts.master.uploadTaskGroupResultList(results);
    });
    auto info = std::make_shared<vexa_server::EngineSystemInfo>(parts.engine.port(), "stand-in");
    info->setSystemStatus(true);
    parts.master.uploadSystemInfo(info);
}

RegisteredEngine::~RegisteredEngine() = default;

void RegisteredEngine::hangTaskLists() { _parts->engine.setUploadReply(vexa_test::StandInEngine::Reply::Hang); }

std::size_t RegisteredEngine::taskListCount() const { return _parts->engine.taskLists().size(); }
