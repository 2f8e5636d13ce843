/*
 * Removes a list of kernels sent by a client. The request is authenticated, then its body is read
 * as a KernelList, validated and screened for system-module kernels. Only then is it handed to
 * DataManager in one call, and success answers an empty binary envelope. Every refusal returns
 * before any removal, so a refused request changes nothing.
 */
#include "server/RemoveKernelListRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/DataManager.h"
#include "model/LibraryNames.h"
#include "model/KernelList.h"
#include "model/Response.h"

namespace vexa_server {

RemoveKernelListRequestHandler::RemoveKernelListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

RemoveKernelListRequestHandler::~RemoveKernelListRequestHandler() = default;

void RemoveKernelListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                   Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "RemoveKernelListRequestHandler";
    runGuarded(response, kLogger, "Failed to process remove kernel list request. ",
               "Failed to process remove kernel list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Remove kernel list Request from client IP : %s", ipAddress));
                   // Set before the first early return, so every refusal below keeps it; only the
                   // success path reaches keepAliveForSuccess.
                   closeAfterReply(response);
                   // Returns before the body is read, so an unauthenticated caller's body is never
                   // parsed.
                   if (refusedAuthentication(request, response, kLogger, "Failed remove kernel list request. Request authentication error.")) return;

                   const std::shared_ptr<KernelList> kernelList = readBody<KernelList>(request, response);
                   if (!kernelList->validate()) {
                       sendErrorResponse(response, kLogger,
                                         "Failed remove kernel list request. Kernel list validation error");
                       return;
                   }
                   // The whole list is screened before removal. For three kernels whose third has
                   // type 0, the loop refuses at the third, and the first two stay stored.
                   for (const auto& kernel : kernelList->getKernelList()) {
                       if (kernel->getModuleType() == SYSTEM_MODULE_TYPE) {
                           sendErrorResponse(response, kLogger,
                                             "Failed remove kernel list request. Can not remove system module kernels");
                           return;
                       }
                   }
                   // Reached only when every kernel passed both checks; the list goes to the
                   // catalogue as one object.
                   DataManager::getInstance()->removeKernelList(kernelList);

                   Response reply;
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information(
                       Poco::format("Remove kernel list request from client IP : %s has been processed", ipAddress));
               });
}

}  // namespace vexa_server
