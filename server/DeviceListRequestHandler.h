#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/json/device_list" and "/binary/device_list": the device of every
// registered engine that has one, in registration order, as the JSON form of
// the DeviceList with the number of devices as the count, or as the
// envelope's DeviceList. Changes nothing.
class DeviceListRequestHandler : public BaseRequestHandler {
public:
    DeviceListRequestHandler(bool binary, bool networkByteOrder);
    ~DeviceListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
