/*
 * Answers with one kernel of one module, found in the catalogue's DataManager by the module,
 * moduleVersion, moduleType and kernel query parameters. It logs the request, checks the four
 * parameters in a fixed order and refuses the first one that fails with a single error reply. It
 * then looks the kernel up. A miss is an error reply that quotes all four values. A hit is sent in
 * the binary envelope tagged ENTITY_KERNEL or as JSON with count 1, as the binary flag chooses.
 */
#include "server/KernelRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/DataManager.h"
#include "model/Module.h"
#include "model/EntityType.h"

namespace vexa_server {

namespace {

const std::string kLogger = "KernelRequestHandler";

}  // namespace

KernelRequestHandler::KernelRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

KernelRequestHandler::~KernelRequestHandler() = default;

void KernelRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process kernel request. ",
               "Failed to process kernel request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("Kernel request from client IP : %s", ip));

                   const std::string module = getQueryParameter(request, "module");
                   const std::string moduleVersion = getQueryParameter(request, "moduleVersion");
                   const std::string moduleTypeText = getQueryParameter(request, "moduleType");
                   const std::string kernelName = getQueryParameter(request, "kernel");
                   // The type is parsed up front but only relied on after the checks for empty
                   // values. An empty moduleType text stops the chain with its own message before
                   // isValidType looks at the parsed number.
                   const int moduleType = parseQueryInt(moduleTypeText);
                   // Only the first failing check sets this. For example, an empty kernel name
                   // with a valid type gives the kernel name message, and an empty module hides
                   // every later check.
                   const char* refusal = nullptr;
                   if (module.empty()) {
                       refusal = "Failed to get kernel. Module parameter is empty";
                   } else if (moduleVersion.empty()) {
                       refusal = "Failed to get kernel. ModuleVersion parameter is empty";
                   } else if (moduleTypeText.empty()) {
                       refusal = "Failed to get kernel. ModuleType parameter is empty";
                   } else if (kernelName.empty()) {
                       refusal = "Failed to get kernel. Kernel name parameter is empty";
                   } else if (!Module::isValidType(moduleType)) {
                       refusal = "Failed to get kernel. Incorrect ModuleType parameter";
                   }
                   if (refusal) {
                       sendErrorResponse(response, kLogger, refusal);
                       return;
                   }

                   const std::shared_ptr<Kernel> kernel =
                       DataManager::getInstance()->getKernel(module, moduleVersion, moduleType, kernelName);
                   // The pointer is null when the catalogue has no such kernel for this module,
                   // version and type.
                   if (!kernel) {
                       // The type as the client wrote it, so that "01" is recognisable.
                       sendErrorResponse(response, kLogger,
                                         "Can not find kernel name: " + quoted(kernelName) +
                                             " module: " + quoted(module) +
                                             " moduleVersion: " + quoted(moduleVersion) +
                                             " moduleType: " + quoted(moduleTypeText));
                   } else if (binary()) {
                       Response reply(ENTITY_KERNEL, kernel);
                       sendBinaryResponse(response, reply);
                   } else {
                       // The reply holds a single kernel, so the count is 1.
                       sendJsonResponse(response, kernel->toListJSON(), 1);
                   }
                   log.information(Poco::format("Kernel request from client IP : %s has been processed", ip));
               });
}

}  // namespace vexa_server
