/*
 * Looks up one engine's device by the "ipAddress" and "port" query parameters and answers its JSON
 * property list, or an error reply. Both parameters are checked for emptiness before the registry
 * is asked. All the work runs through runGuarded with this handler's logger name and two failure
 * messages.
 */
#include "server/DeviceRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterMonitor.h"

namespace vexa_server {

namespace {

const std::string kLogger = "DeviceRequestHandler";

}  // namespace

DeviceRequestHandler::DeviceRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

DeviceRequestHandler::~DeviceRequestHandler() = default;

void DeviceRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process device request. ",
               "Failed to process device request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("Device request from client IP : %s", ip));

                   const std::string ipAddress = getQueryParameter(request, "ipAddress");
                   const std::string port = getQueryParameter(request, "port");
                   // Each check returns at once, so with both parameters empty only the ipAddress
                   // error is sent.
                   if (ipAddress.empty()) {
                       sendErrorResponse(response, kLogger, "Failed to get device. ipAddress parameter is empty");
                       return;
                   }
                   if (port.empty()) {
                       sendErrorResponse(response, kLogger, "Failed to get device. port parameter is empty");
                       return;
                   }

                   // The port string is converted only here, after both are known to be non-empty;
                   // a null result means no engine under that address and port has a device.
                   const std::shared_ptr<Device> device = engineRegistry().getDevice(ipAddress, parseQueryInt(port));
                   if (device) {
                       sendJsonResponse(response, device->toListJSON(), 1);
                   } else {
                       // Both values are quoted as the client sent them, so the message shows the
                       // port's text rather than the parsed number.
                       sendErrorResponse(response, kLogger,
                                         "Can not find device ipAddress: " + quoted(ipAddress) +
                                             " port: " + quoted(port));
                   }
                   // Reached after a found device and after the not-found reply, but not after an
                   // empty parameter, whose return skips this log.
                   log.information(Poco::format("Device request from client IP : %s has been processed", ip));
               });
}

}  // namespace vexa_server
