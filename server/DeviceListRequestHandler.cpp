/*
 * Answers a device-list request from the engine registry, either as a binary envelope or as JSON
 * with the device count. It logs the client's address before and after the work, all of which runs
 * through runGuarded with this handler's logger name and two failure messages.
 */
#include "server/DeviceListRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterMonitor.h"
#include "model/EntityType.h"

namespace vexa_server {

namespace {

const std::string kLogger = "DeviceListRequestHandler";

}  // namespace

DeviceListRequestHandler::DeviceListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

DeviceListRequestHandler::~DeviceListRequestHandler() = default;

void DeviceListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process device list request. ",
               "Failed to process device list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("Device list request from client IP: %s", ip));

                   // The list is fetched once and shared, so the JSON body and the count given
                   // with it come from the same list even if engines register meanwhile.
                   const std::shared_ptr<DeviceList> devices = engineRegistry().getDeviceList();
                   if (binary()) {
                       Response reply(ENTITY_DEVICE_LIST, devices);
                       sendBinaryResponse(response, reply);
                   } else {
                       // The count is the list's size, so an empty registry sends an empty JSON
                       // list with count 0.
                       sendJsonResponse(response, devices->toJSON(), devices->getDeviceList().size());
                   }
                   log.information(Poco::format("Device list request from client IP: %s has been processed", ip));
               });
}

}  // namespace vexa_server
