#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/json/system_info": the master's version and state with one entry per
// registered engine that has a device, as the JSON list form of the system
// information (count "1"). Changes nothing.
class SystemInfoRequestHandler : public BaseRequestHandler {
public:
    SystemInfoRequestHandler(bool binary, bool networkByteOrder);
    ~SystemInfoRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
