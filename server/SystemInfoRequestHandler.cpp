/*
 * Answers the system information request. Inside runGuarded, the handler logs the client, asks the
 * engine registry for a MasterSystemInfo and sends its list JSON with a count of 1. Unlike the job
 * handlers, it neither reads a body nor calls closeAfterReply or keepAliveForSuccess.
 */
#include "server/SystemInfoRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterMonitor.h"

namespace vexa_server {

namespace {

const std::string kLogger = "SystemInfoRequestHandler";

}  // namespace

SystemInfoRequestHandler::SystemInfoRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

SystemInfoRequestHandler::~SystemInfoRequestHandler() = default;

void SystemInfoRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process system info request. ",
               "Failed to process system info request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("SystemInfo request from client IP %s", ip));

                   const std::shared_ptr<MasterSystemInfo> systemInfo = engineRegistry().getSystemInfo();
                   // The third argument is the count that the list reply carries.
                   sendJsonResponse(response, systemInfo->toListJSON(), 1);
                   log.information(Poco::format("SystemInfo request from client IP %s has been processed", ip));
               });
}

}  // namespace vexa_server
