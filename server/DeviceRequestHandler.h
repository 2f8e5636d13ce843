#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/json/device": the device of the engine registered under the query
// parameters "ipAddress" and "port", as its JSON list of properties (count
// "1"); an error reply when there is no such engine or it has no device.
// Changes nothing.
class DeviceRequestHandler : public BaseRequestHandler {
public:
    DeviceRequestHandler(bool binary, bool networkByteOrder);
    ~DeviceRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
