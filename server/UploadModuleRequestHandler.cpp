/*
 * Handles a client's module upload. It runs inside runGuarded with a prefix for Poco exceptions
 * and a message for any other exception. It checks authentication, reads a Module and then its
 * ModuleFile from one binary body, and refuses the upload on validation, type or size grounds.
 * Only then are both handed to the ModuleCatalogue singleton. The connection is set to close
 * first, and only the success path switches it to keep-alive, so an early return or exception
 * leaves it closing.
 */
#include "server/UploadModuleRequestHandler.h"

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/ModuleCatalogue.h"
#include "model/LibraryNames.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/Response.h"

namespace vexa_server {

UploadModuleRequestHandler::UploadModuleRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

UploadModuleRequestHandler::~UploadModuleRequestHandler() = default;

void UploadModuleRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "UploadModuleRequestHandler";
    runGuarded(response, kLogger, "Failed to process upload module request. ",
               "Failed to process upload module request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Upload module request from client IP : %s", ipAddress));
                   closeAfterReply(response);
                   if (refusedAuthentication(request, response, kLogger, "Failed upload module request. Request authentication error.")) return;

                   // Declared outside the reader callback so the checks below can use what it
                   // parsed.
                   std::shared_ptr<Module> module;
                   std::shared_ptr<ModuleFile> moduleFile;
                   // Both objects come from the same stream in this order: the module's bytes come
                   // first and the file's bytes follow directly, so swapping the two reads would
                   // misparse the body.
                   readBody(request, response, [&](std::istream& in) {
                       module = Module::deserializeBinary(in, networkByteOrder());
                       moduleFile = ModuleFile::deserializeBinary(in, networkByteOrder());
                   });
                   // Validation comes before the type test, so a malformed module gets the
                   // validation message even if its type field reads as the system type.
                   if (!module->validate()) {
                       sendErrorResponse(response, kLogger, "Failed upload module request. Module validation error");
                       return;
                   }
                   if (module->getType() == SYSTEM_MODULE_TYPE) {
                       sendErrorResponse(
                           response, kLogger,
                           "Failed upload module request. Incorrect module type 0 (reserved for system libraries)");
                       return;
                   }
                   // Engines would download an empty module: a file item sent
                   // as a count alone, or with no data at all, is no module.
                   if (moduleFile->getSize() == 0) {
                       sendErrorResponse(response, kLogger,
                                         "Failed upload module request. Module file carries no data");
                       return;
                   }

                   // Reached only after all three checks pass, so a refused upload stores nothing;
                   // anything upload throws is left to runGuarded's error reply.
                   ModuleCatalogue::getInstance()->upload(module, moduleFile);

                   Response reply;
                   // Switched to keep-alive only here, just before the one successful reply.
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information(
                       Poco::format("Upload module request from client IP : %s has been processed", ipAddress));
               });
}

}  // namespace vexa_server
