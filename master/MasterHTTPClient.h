#pragma once

#include <memory>
#include <string>

#include "model/Device.h"
#include "model/EngineSystemInfo.h"
#include "model/TaskList.h"
#include "net/EnvelopeCall.h"

namespace vexa_server {

// The master's client of one engine. Each call opens a fresh HTTP session to
// the engine, sends one request and reads the reply envelope; nothing is
// shared between calls, so calls may run on different threads at once (the
// owning MasterEngine serialises them with its mutex).
//
// Every call has one overall deadline of the time-out on the monotonic clock:
// connecting, sending and reading the whole reply must end within it, however
// slowly the engine trickles its bytes. POST bodies are serialised to memory
// first and sent with a Content-Length; replies may use any framing
// (EnvelopeCall).
//
// Failures propagate unchanged: POCO's network exceptions (a refused
// connection, Poco::TimeoutException at the deadline), the codec's
// Poco::Exception for a reply that is no envelope, and a Poco::Exception with
// the call's text followed by the engine's message for an error envelope.
// Nothing is caught or logged here.
class MasterHTTPClient {
public:
    // A time-out below 1 second is taken as 1 (0 would mean no deadline at
    // all). A port outside 1..65535 is refused with a Poco::Exception: it
    // would otherwise be cut to 16 bits and reach another port.
    MasterHTTPClient(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder);

    // POST "/binary/upload_task_list" with the list's binary form. A null list
    // is refused before anything is sent.
    void uploadTaskList(const std::shared_ptr<TaskList>& taskList);

    // GET "/binary/device". Empty when the reply carries no Device.
    std::shared_ptr<Device> getEngineDevice();

    // POST "/binary/clear_module" with an empty body.
    void cleanModule();

    // GET "/binary/system_info". Empty when the reply carries no
    // EngineSystemInfo.
    std::shared_ptr<EngineSystemInfo> getEngineSystemInfo();

    const std::string& getHost() const { return _call.getHost(); }
    int getPort() const { return _call.getPort(); }
    int getTimeout() const { return _call.getTimeout(); }

private:
    const EnvelopeCall _call;
};

}  // namespace vexa_server
