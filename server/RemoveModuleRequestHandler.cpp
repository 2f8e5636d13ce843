/*
 * Removes a module named by three query parameters. After authentication it checks name, version
 * and type in that order; each refusal answers an error and returns before anything changes. It
 * then removes the module through ModuleCatalogue and asks the engine registry to clean its
 * modules. The reply is an empty binary envelope.
 */
#include "server/RemoveModuleRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/ModuleCatalogue.h"
#include "master/MasterMonitor.h"
#include "model/LibraryNames.h"
#include "model/Module.h"
#include "model/Response.h"

namespace vexa_server {

RemoveModuleRequestHandler::RemoveModuleRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

RemoveModuleRequestHandler::~RemoveModuleRequestHandler() = default;

void RemoveModuleRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "RemoveModuleRequestHandler";
    runGuarded(response, kLogger, "Failed to process remove module request. ",
               "Failed to process remove module request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Remove module request from client IP : %s", ipAddress));
                   // Set before the first early return; only the success path reaches
                   // keepAliveForSuccess.
                   closeAfterReply(response);
                   if (refusedAuthentication(request, response, kLogger, "Failed remove module request. Request authentication error.")) return;

                   const std::string name = getQueryParameter(request, "module");
                   const std::string version = getQueryParameter(request, "moduleVersion");
                   const std::string typeText = getQueryParameter(request, "moduleType");
                   // Emptiness is checked in the order name, version, type, so a request missing
                   // all three is reported for the module name only.
                   if (name.empty()) {
                       sendErrorResponse(response, kLogger, "Failed remove module request. Module parameter is empty");
                       return;
                   }
                   if (version.empty()) {
                       sendErrorResponse(response, kLogger,
                                         "Failed remove module request. ModuleVersion parameter is empty");
                       return;
                   }
                   if (typeText.empty()) {
                       sendErrorResponse(response, kLogger,
                                         "Failed remove module request. ModuleType parameter is empty");
                       return;
                   }
                   // Parsed only after the empty check, so an empty type is reported as empty
                   // rather than as incorrect.
                   const int type = parseQueryInt(typeText);
                   if (!Module::isValidType(type)) {
                       sendErrorResponse(response, kLogger,
                                         "Failed remove module request. ModuleType parameter is incorrect");
                       return;
                   }
                   // Type 0 passes isValidType, so the system module needs this separate refusal;
                   // moduleType=0 stops here for any name.
                   if (type == SYSTEM_MODULE_TYPE) {
                       sendErrorResponse(response, kLogger, "Failed remove module request. Can not remove system module");
                       return;
                   }

                   ModuleCatalogue::getInstance()->remove(name, version, type);
                   // Asked only after ModuleCatalogue::remove returns; if remove throws, the
                   // engines are not asked.
                   engineRegistry().cleanModules();

                   Response reply;
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information(
                       Poco::format("Remove module request from client IP : %s has been processed", ipAddress));
               });
}

}  // namespace vexa_server
