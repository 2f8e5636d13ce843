#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <Poco/Types.h>

#include "catalogue/DataManager.h"
#include "master/MasterMonitor.h"
#include "model/Response.h"

class CatalogueDatabase;


// What the handler tests of both ports share: the catalogue, the module store
// and the master as the program starts them, inside the test process, and a
// real HTTP client for the binary API.
namespace servertest {

// Credentials of the "basic" scheme that every in-process test runs with.
extern const char* const kUser;
extern const char* const kPassword;

// Once per process, before any handler runs: the fallback configuration (a
// fresh catalogue database from the schema, an empty module folder, engine
// settings, "basic" authentication with kUser and kPassword), the catalogue
// loaded, the module store initialised and the master's four workers started
// in the server's order; the workers are stopped at exit. Every call after
// the first does nothing.
void startMaster();

const CatalogueDatabase& database();
// The module store's base folder, without a final slash.
const std::string& moduleFolder();

// How a request presents itself.
struct Credentials {
    bool send = true;
    std::string user = kUser;
    std::string password = kPassword;
};

// The reply of a binary request: HTTP status, whether the server kept the
// connection, and the envelope (null when the body is no envelope).
struct BinaryReply {
    int status = 0;
    bool keepAlive = false;
    std::shared_ptr<vexa_server::Response> envelope;

    bool succeeded() const { return envelope && !envelope->getStatus(); }
    std::string error() const { return envelope ? envelope->getError() : std::string("(no envelope)"); }
};

// One request with a real HTTP client, the body sent with a Content-Length,
// the reply read as an envelope in network byte order.
BinaryReply call(Poco::UInt16 port, const std::string& method, const std::string& target,
                 const std::string& body = std::string(), const Credentials& credentials = Credentials());

// An entity's wire bytes in network byte order, the order call() sends.
template <class Entity>
std::string bytesOf(Entity& entity) {
    std::ostringstream out;
    entity.serializeBinary(out, true);
    return out.str();
}

}  // namespace servertest

// The process-wide catalogue and engine registry that the handlers reach,
// started by servertest::startMaster() on first use. Neither can be emptied
// again, so every test uses module names and engines of its own.
vexa_server::DataManager& processCatalogue();
vexa_server::MasterMonitor& processRegistry();
