/*
 * Serves an engine's request for a stored module file. The connection is first set to close, the
 * engine is authenticated, and then a Module and a ModuleFile are read from the body. The
 * catalogue's download of that pair becomes the binary reply, and only then is keep-alive
 * restored.
 */
#include "server/DownloadModuleRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/ModuleCatalogue.h"
#include "model/EntityType.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/Response.h"

namespace vexa_server {

DownloadModuleRequestHandler::DownloadModuleRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

DownloadModuleRequestHandler::~DownloadModuleRequestHandler() = default;

void DownloadModuleRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                 Poco::Net::HTTPServerResponse& response) {
    // A function-local static, built once on first use; C++ makes that first initialization safe
    // across threads.
    static const std::string kLogger = "DownloadModuleRequestHandler";
    runGuarded(response, kLogger, "Failed to process download module request. ",
               "Failed to process download module request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Download module request from client IP : %s", ipAddress));
                   // Closing is the default, so a refusal or a throw anywhere below leaves the
                   // connection to be closed after its reply.
                   closeAfterReply(response);
                   // Authentication comes before any body byte is read; on refusal the handler
                   // returns with the body unread.
                   if (refusedAuthentication(request, response, kLogger, "Failed download module request. Request authentication error.")) return;

                   std::shared_ptr<Module> module;
                   std::shared_ptr<ModuleFile> requested;
                   // The two objects lie back to back in the body, Module first, in the byte order
                   // this port was built with; reading them the other way round would misparse
                   // both.
                   readBody(request, response, [&](std::istream& in) {
                       module = Module::deserializeBinary(in, networkByteOrder());
                       requested = ModuleFile::deserializeBinary(in, networkByteOrder());
                   });
                   // The reply takes the only reference to the file's bytes, and
                   // lets go of them once it has made its own (sendBinaryResponse).
                   Response reply(ENTITY_MODULE_FILE, ModuleCatalogue::getInstance()->download(module, requested));
                   // Only reached when the download returned without throwing, so keep-alive is
                   // restored just for a reply about to be sent.
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information(Poco::format("Download module request from client IP : %s has been processed",
                                                ipAddress));
               });
}

}  // namespace vexa_server
