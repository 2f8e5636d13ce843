#pragma once

#include <memory>
#include <string>

#include "model/EngineSystemInfo.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/TaskGroupResultList.h"
#include "net/EnvelopeCall.h"

namespace vexa_server {

class ModuleLoader;

// The engine's client of the master's engine port: registration and
// heartbeat (system information), task group results, and module files.
// Each call is one POST over a fresh HTTP session with one overall deadline
// of the time-out on the monotonic clock (EnvelopeCall); calls may run on
// several threads at once.
//
// When the configuration's "security.scheme" is exactly "basic", every
// request carries Basic credentials from "security.basic.username" and
// "security.basic.password", so modules can be downloaded from a master that
// requires them; the password is never logged or shown.
//
// Failures propagate: POCO's network exceptions and time-outs, the codec's
// exception for a reply that is no envelope, and the Poco::Exception texts
// below for an error reply. Nothing is caught or logged here.
class EngineHTTPClient {
public:
    // host and port name the master's engine port. A time-out below 1 second
    // is taken as 1; a port outside 1..65535 is refused with "Failed create
    // engine HTTP client. Incorrect master port: <port>". Reads the security
    // keys now: with the scheme "basic", a missing user name or password
    // throws the configuration's NotFoundException. store names the module
    // file path sent with a download (its engine folder); the process-wide
    // ModuleLoader when null. The store is borrowed and must outlive us.
    EngineHTTPClient(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder,
                     const ModuleLoader* store = nullptr);

    // POST "binary/upload_system_info". An error reply throws "Failed to
    // upload system info" (the master's message is not included).
    void uploadSystemInfo(const std::shared_ptr<EngineSystemInfo>& systemInfo);

    // POST "binary/upload_task_result_list". An error reply throws "Failed to
    // upload task group result list job name: <name> uuid: <uuid> group id:
    // <id> Error: <message>".
    void uploadTaskGroupResultList(const std::shared_ptr<TaskGroupResultList>& resultList);

    // POST "/binary/download_module" with the module and a ModuleFile of the
    // engine's own path for it, major and minor, without data; returns the
    // file of the reply. An error reply throws "Failed download module file",
    // followed by ": " and the master's message when there is one; a reply
    // without a ModuleFile throws "Failed download module file: Incorrect
    // entity type".
    std::shared_ptr<ModuleFile> downloadModuleFile(const std::shared_ptr<Module>& module, int major, int minor);

private:
    const EnvelopeCall _call;
    const ModuleLoader* const _store;
};

}  // namespace vexa_server
