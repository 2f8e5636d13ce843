/*
 * Serves the catalogue's module list. Inside runGuarded it logs the caller's address, fetches the
 * list from DataManager once, and sends it either as a binary Response tagged ENTITY_MODULE_LIST
 * or as JSON carrying the module count. The binary flag given at construction picks the form. No
 * authentication is asked and nothing is changed.
 */
#include "server/ModuleListRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/DataManager.h"
#include "model/EntityType.h"

namespace vexa_server {

namespace {
// Logger name used for every log line and for runGuarded's failure messages in this handler.
const std::string kLogger = "ModuleListRequestHandler";
}  // namespace

ModuleListRequestHandler::ModuleListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

ModuleListRequestHandler::~ModuleListRequestHandler() = default;

void ModuleListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process module list request. ",
               "Failed to process module list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("Module list request from client IP %s", ip));

                   const std::shared_ptr<ModuleList> modules = DataManager::getInstance()->getModuleList();
                   if (binary()) {
                       Response reply(ENTITY_MODULE_LIST, modules);
                       sendBinaryResponse(response, reply);
                   } else {
                       // The count is the size of getModules(), so a list of two modules is sent
                       // with a count of 2.
                       sendJsonResponse(response, modules->toJSON(), modules->getModules().size());
                   }
                   log.information(Poco::format("Module list request from client IP %s has been processed", ip));
               });
}

}  // namespace vexa_server
