#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Engine port, "binary/upload_system_info": an engine's status report, which
// registers the engine or serves as its heartbeat. The report's IP address is
// replaced by the connection's peer address before the engine registry sees
// it, so an engine is known by the address it is actually reached from.
// Answers the empty envelope. A new engine's registration queries its device
// first, and a report of an engine whose device is still unknown may ask for
// it again, so the request can last as long as that query; no other engine's
// report or request waits for it.
class UploadSystemInfoRequestHandler : public BaseRequestHandler {
public:
    UploadSystemInfoRequestHandler(bool binary, bool networkByteOrder);
    ~UploadSystemInfoRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
