/*
 * Uploads a list of kernels to the catalogue. After authentication the handler reads a KernelList
 * from the body, validates it and refuses any kernel of the system module type. It then checks
 * that each kernel's module exists, and only then adds the whole list to the DataManager. Each
 * refusal sends an error reply and returns; a missing module instead throws out of the lambda to
 * runGuarded. On success the reply is a default-constructed binary Response.
 */
#include "server/UploadKernelListRequestHandler.h"

#include <string>

#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/DataManager.h"
#include "model/LibraryNames.h"
#include "model/KernelList.h"
#include "model/Response.h"

namespace vexa_server {

UploadKernelListRequestHandler::UploadKernelListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

UploadKernelListRequestHandler::~UploadKernelListRequestHandler() = default;

void UploadKernelListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                   Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "UploadKernelListRequestHandler";
    runGuarded(response, kLogger, "Failed to process upload kernel list request. ",
               "Failed to process upload kernel list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Upload kernel list request from client IP : %s", ipAddress));
                   closeAfterReply(response);
                   // Authentication is checked before the body is read, so an unauthenticated
                   // client's body is never parsed.
                   if (refusedAuthentication(request, response, kLogger, "Failed upload kernel list request. Request authentication error.")) return;

                   const std::shared_ptr<KernelList> kernelList = readBody<KernelList>(request, response);
                   if (!kernelList->validate()) {
                       sendErrorResponse(response, kLogger,
                                         "Failed upload kernel list request. Kernel list validation error");
                       return;
                   }
                   // A single system-module kernel refuses the whole list before the catalogue is
                   // consulted. For a list of three with the second a system module, nothing is
                   // stored.
                   for (const auto& kernel : kernelList->getKernelList()) {
                       if (kernel->getModuleType() == SYSTEM_MODULE_TYPE) {
                           sendErrorResponse(response, kLogger,
                                             "Failed upload kernel list request. Can not upload system module kernels");
                           return;
                       }
                   }
                   DataManager& catalogue = *DataManager::getInstance();
                   // The catalogue itself stores kernel by kernel and stops at
                   // the first missing module; checking all first stores none.
                   for (const auto& kernel : kernelList->getKernelList()) {
                       if (!catalogue.getModule(kernel->getModuleName(), kernel->getModuleVersion(),
                                                kernel->getModuleType())) {
                           // The message names the first kernel whose module is missing; the
                           // module type is written as its number.
                           throw Poco::Exception("Failed created kernel list. Can not find module name: " +
                                                 quoted(kernel->getModuleName()) + " module version: " +
                                                 quoted(kernel->getModuleVersion()) +
                                                 " module type: " + std::to_string(kernel->getModuleType()));
                       }
                   }
                   catalogue.addKernelList(kernelList);

                   Response reply;
                   // Called only on the success path, after the catalogue has taken the list.
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information("Upload kernel list request from client IP : " + ipAddress + " has been processed");
               });
}

}  // namespace vexa_server
