/*
 * Receives an engine's status report, stamps it with the connection's peer address and passes it
 * to the engine registry, then replies with an empty Response. Unlike the client-port upload
 * handlers, no authentication step comes before the body is read. Errors and exceptions are
 * handled by runGuarded, and the connection is switched from closing to keep-alive only on
 * success.
 */
#include "server/UploadSystemInfoRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterMonitor.h"
#include "model/EngineSystemInfo.h"
#include "model/Response.h"

namespace vexa_server {

UploadSystemInfoRequestHandler::UploadSystemInfoRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

UploadSystemInfoRequestHandler::~UploadSystemInfoRequestHandler() = default;

void UploadSystemInfoRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                   Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "UploadSystemInfoRequestHandler";
    runGuarded(response, kLogger, "Failed to process upload system info for engine request. ",
               "Failed to process upload system info for engine request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Upload system info request from client IP : %s", ipAddress));
                   closeAfterReply(response);

                   const std::shared_ptr<EngineSystemInfo> info = readBody<EngineSystemInfo>(request, response);
                   // The address is overwritten before the log line and the registry call, so both
                   // see the peer address and never the address the engine reported.
                   info->setIpAddress(ipAddress);
                   log.information(Poco::format("Upload system info for engine ipAddress : %s port: %d",
                                                info->getIpAddress(), info->getPort()));
                   // May block for the duration of a device query; the reply is sent only after it
                   // returns.
                   engineRegistry().updateEngineStatus(info);

                   Response reply;
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   // The logged port is the one the engine reported, unlike the address.
                   log.information(Poco::format("Upload system info from client IP : %s port: %d has been processed",
                                                ipAddress, info->getPort()));
               });
}

}  // namespace vexa_server
