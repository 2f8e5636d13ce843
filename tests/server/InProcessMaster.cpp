/*
 * Builds the process-wide master that the in-process handler tests share, plus a plain HTTP client
 * for the binary API. startMaster fills the fallback configuration, loads the catalogue,
 * initialises the module store and starts the workers, all once. processCatalogue and
 * processRegistry call it before handing out their singletons, so either can be used first. The
 * database and the temporary module root are function statics, created on first use.
 */
#include "InProcessMaster.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>

#include "catalogue/DataManager.h"
#include "catalogue/ModuleLoader.h"
#include "master/MasterJobManager.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/MasterMonitor.h"
#include "master/MasterTaskGroupManager.h"
#include "model/Config.h"
#include "tests/support/CatalogueDatabase.h"
#include "tests/support/TempFolder.h"

namespace servertest {

const char* const kUser = "catalogue-admin";
// Read raw: a reference in it stays as written.
const char* const kPassword = "pass:word ${security.basic.username}";

namespace {

// Live to the end of the process, like the objects that read them.
CatalogueDatabase& theDatabase() {
    static CatalogueDatabase database;
    return database;
}

const TempFolder& theModuleRoot() {
    static TempFolder folder;
    return folder;
}

}  // namespace

const CatalogueDatabase& database() { return theDatabase(); }

const std::string& moduleFolder() {
    // Built once, so every caller gets the same path for the life of the process.
    static const std::string folder = theModuleRoot().path() + "/modules";
    return folder;
}

void startMaster() {
    // call_once makes concurrent first callers wait for a single setup, so no handler sees a
    // half-started master.
    static std::once_flag once;
    std::call_once(once, [] {
        // Every key is set before the catalogue, the module store and the workers start.
        Poco::Util::AbstractConfiguration& config = vexa_server::Config::fallback();
        config.setString("db.path", theDatabase().path());
        config.setString("module.path", moduleFolder());
        config.setInt("device.major", 3);
        config.setInt("communication.timeout", 5);
        config.setString("security.scheme", "basic");
        config.setString("security.basic.username", kUser);
        config.setString("security.basic.password", kPassword);

        // Order: catalogue, then module store, then workers (task groups, jobs, job results,
        // monitor).
        vexa_server::DataManager::getInstance()->loadData();
        vexa_server::ModuleLoader::getInstance()->initialize();
        vexa_server::MasterManager& master = *vexa_server::MasterManager::getInstance();
        master.startWorker(std::make_unique<vexa_server::MasterTaskGroupManager>());
        master.startWorker(std::make_unique<vexa_server::MasterJobManager>());
        master.startWorker(std::make_unique<vexa_server::MasterJobResultManager>());
        // Heartbeats never expire during a test.
        master.startWorker(std::make_unique<vexa_server::MasterMonitor>(1, 5, 3600, 1));
        // The threads must end before the process's statics go away.
        std::atexit([] { vexa_server::MasterManager::getInstance()->stop(); });
    });
}

BinaryReply call(Poco::UInt16 port, const std::string& method, const std::string& target, const std::string& body,
                 const Credentials& credentials) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    // 20 s applies to each of connecting, sending and receiving.
    session.setTimeout(Poco::Timespan(20, 0));
    // Asks to keep the connection, so the reply tells whether the server would.
    session.setKeepAlive(true);
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    // Content-Length is always sent, 0 for an empty body.
    request.setContentLength64(static_cast<Poco::Int64>(body.size()));
    // With send false, no Authorization header goes out.
    if (credentials.send) Poco::Net::HTTPBasicCredentials(credentials.user, credentials.password).authenticate(request);
    session.sendRequest(request) << body;

    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::string bytes;
    // The whole body is read first, so the envelope is decoded from a copy.
    Poco::StreamCopier::copyToString(in, bytes);

    BinaryReply reply;
    reply.status = response.getStatus();
    reply.keepAlive = response.getKeepAlive();
    // A body that is no envelope leaves envelope null, which BinaryReply reports as "(no
    // envelope)"; only Poco exceptions are caught.
    try {
        std::istringstream envelope(bytes);
        reply.envelope = vexa_server::Response::deserializeBinary(envelope, true);
    } catch (const Poco::Exception&) {
        reply.envelope.reset();
    }
    return reply;
}

}  // namespace servertest

vexa_server::DataManager& processCatalogue() {
    servertest::startMaster();
    return *vexa_server::DataManager::getInstance();
}

vexa_server::MasterMonitor& processRegistry() {
    servertest::startMaster();
    return *vexa_server::MasterManager::getInstance()->getMasterMonitor();
}
