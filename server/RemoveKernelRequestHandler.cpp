/*
 * Removes one kernel sent by a client. After authentication, its body is read as a Kernel and
 * checked with validate(false), and it is refused when its module type is the system type.
 * Otherwise DataManager removes it and an empty binary envelope is the answer.
 */
#include "server/RemoveKernelRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/DataManager.h"
#include "model/LibraryNames.h"
#include "model/Kernel.h"
#include "model/Response.h"

namespace vexa_server {

RemoveKernelRequestHandler::RemoveKernelRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

RemoveKernelRequestHandler::~RemoveKernelRequestHandler() = default;

void RemoveKernelRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "RemoveKernelRequestHandler";
    runGuarded(response, kLogger, "Failed to process remove kernel request. ",
               "Failed to process remove kernel request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Remove kernel request from client IP : %s", ipAddress));
                   // Set before the first early return, so every refusal below keeps it and only
                   // the success path reaches keepAliveForSuccess.
                   closeAfterReply(response);
                   // Returns early, with nothing of the body read yet.
                   if (refusedAuthentication(request, response, kLogger, "Failed remove kernel request. Request authentication error.")) return;

                   const std::shared_ptr<Kernel> kernel = readBody<Kernel>(request, response);
                   if (!kernel->validate(false)) {
                       sendErrorResponse(response, kLogger, "Failed remove kernel request. Kernel validation error");
                       return;
                   }
                   // Checked after validation, so an invalid kernel of type 0 is reported as a
                   // validation error, not as a system kernel.
                   if (kernel->getModuleType() == SYSTEM_MODULE_TYPE) {
                       sendErrorResponse(response, kLogger,
                                         "Failed remove kernel request. Can not remove system module kernels");
                       return;
                   }
                   // Runs only after both checks pass, so a refused kernel leaves the catalogue
                   // unchanged.
                   DataManager::getInstance()->removeKernel(kernel);

                   Response reply;
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information(
                       Poco::format("Remove kernel request from client IP : %s has been processed", ipAddress));
               });
}

}  // namespace vexa_server
