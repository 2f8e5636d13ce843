/*
 * Answers with the kernels of one module, named by the module, moduleVersion and moduleType query
 * parameters, taken from the catalogue's DataManager. It logs the request and refuses the first
 * missing or invalid parameter with one error reply. Otherwise it sends the list in the binary
 * envelope tagged ENTITY_KERNEL_LIST, or as JSON whose count is the number of kernels, as the
 * binary flag chooses.
 */
#include "server/KernelListRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "catalogue/DataManager.h"
#include "model/Module.h"
#include "model/EntityType.h"

namespace vexa_server {

namespace {

const std::string kLogger = "KernelListRequestHandler";

}  // namespace

KernelListRequestHandler::KernelListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

KernelListRequestHandler::~KernelListRequestHandler() = default;

void KernelListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process kernel list request. ",
               "Failed to process kernel list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("Kernel list request from client IP : %s", ip));

                   const std::string module = getQueryParameter(request, "module");
                   const std::string moduleVersion = getQueryParameter(request, "moduleVersion");
                   const std::string moduleTypeText = getQueryParameter(request, "moduleType");
                   // This holds the message of the first check that fails, and the chain stops
                   // there. A request missing both module and moduleVersion is told only about
                   // module.
                   const char* refusal = nullptr;
                   // The type is parsed before any check but used only once moduleTypeText is
                   // known to be non-empty. An absent type is therefore reported as empty rather
                   // than as incorrect.
                   const int moduleType = parseQueryInt(moduleTypeText);
                   if (module.empty()) {
                       refusal = "Failed to get kernel list. Module parameter is empty";
                   } else if (moduleVersion.empty()) {
                       refusal = "Failed to get kernel list. ModuleVersion parameter is empty";
                   } else if (moduleTypeText.empty()) {
                       refusal = "Failed to get kernel list. ModuleType parameter is empty";
                   } else if (!Module::isValidType(moduleType)) {
                       refusal = "Failed to get kernel list. Incorrect ModuleType parameter";
                   }
                   if (refusal) {
                       sendErrorResponse(response, kLogger, refusal);
                       return;
                   }

                   const std::shared_ptr<KernelList> kernels =
                       DataManager::getInstance()->getKernelList(module, moduleVersion, moduleType);
                   if (binary()) {
                       Response reply(ENTITY_KERNEL_LIST, kernels);
                       sendBinaryResponse(response, reply);
                   } else {
                       // The count is the size of the kernel list; a module with four kernels
                       // gives 4.
                       sendJsonResponse(response, kernels->toListJSON(), kernels->getKernelList().size());
                   }
                   log.information(Poco::format("Kernel list request from client IP : %s has been processed", ip));
               });
}

}  // namespace vexa_server
