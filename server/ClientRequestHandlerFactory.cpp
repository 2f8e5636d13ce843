#include "server/ClientRequestHandlerFactory.h"

#include <iterator>

#include "net/RequestPaths.h"
#include "server/DeviceListRequestHandler.h"
#include "server/ModuleListRequestHandler.h"
#include "server/RemoveKernelListRequestHandler.h"
#include "server/RemoveKernelRequestHandler.h"
#include "server/RemoveModuleRequestHandler.h"
#include "server/Route.h"
#include "server/UnavailableRequestHandler.h"
#include "server/UploadKernelListRequestHandler.h"
#include "server/UploadModuleRequestHandler.h"
#include "server/WebResourceRequestHandler.h"

namespace vexa_server {

namespace {

using P = RequestPaths;

// In the order of comparison. The handler named in each comment replaces
// UnavailableRequestHandler on its line once it is built.
const Route kRoutes[] = {
    {&P::BINARY_MODULE_LIST, true, makeHandler<ModuleListRequestHandler>},
    {&P::BINARY_KERNEL_LIST, true, makeHandler<UnavailableRequestHandler>},         // KernelListRequestHandler
    {&P::BINARY_KERNEL, true, makeHandler<UnavailableRequestHandler>},              // KernelRequestHandler
    {&P::BINARY_RUN_JOB, true, makeHandler<UnavailableRequestHandler>},             // RunJobRequestHandler
    {&P::BINARY_RUN_JOB_ASYNC, true, makeHandler<UnavailableRequestHandler>},       // RunJobAsyncRequestHandler
    {&P::BINARY_JOB_STATUS, true, makeHandler<UnavailableRequestHandler>},          // JobStatusRequestHandler
    {&P::BINARY_JOB_RESULT, true, makeHandler<UnavailableRequestHandler>},          // JobResultRequestHandler
    {&P::BINARY_UPLOAD_MODULE, true, makeHandler<UploadModuleRequestHandler>},
    {&P::BINARY_UPLOAD_KERNEL_LIST, true, makeHandler<UploadKernelListRequestHandler>},
    {&P::BINARY_REMOVE_MODULE, true, makeHandler<RemoveModuleRequestHandler>},
    {&P::BINARY_REMOVE_KERNEL_LIST, true, makeHandler<RemoveKernelListRequestHandler>},
    {&P::BINARY_REMOVE_KERNEL, true, makeHandler<RemoveKernelRequestHandler>},
    {&P::BINARY_DEVICE_LIST, true, makeHandler<DeviceListRequestHandler>},
    {&P::JSON_JOB_STATUS_LIST, false, makeHandler<UnavailableRequestHandler>},      // JobStatusListRequestHandler
    {&P::JSON_JOB_STATUS, false, makeHandler<UnavailableRequestHandler>},           // JobStatusRequestHandler
    {&P::JSON_DEVICE_LIST, false, makeHandler<UnavailableRequestHandler>},          // DeviceListRequestHandler
    {&P::JSON_DEVICE, false, makeHandler<UnavailableRequestHandler>},               // DeviceRequestHandler
    {&P::JSON_MODULE_LIST, false, makeHandler<UnavailableRequestHandler>},          // ModuleListRequestHandler
    {&P::JSON_KERNEL_LIST, false, makeHandler<UnavailableRequestHandler>},          // KernelListRequestHandler
    {&P::JSON_KERNEL, false, makeHandler<UnavailableRequestHandler>},               // KernelRequestHandler
    {&P::JSON_SYSTEM_INFO, false, makeHandler<UnavailableRequestHandler>},          // SystemInfoRequestHandler
};

}  // namespace

ClientRequestHandlerFactory::ClientRequestHandlerFactory(bool networkByteOrder)
    : _networkByteOrder(networkByteOrder) {}

ClientRequestHandlerFactory::~ClientRequestHandlerFactory() = default;

Poco::Net::HTTPRequestHandler* ClientRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    const Route* route = Route::find(std::begin(kRoutes), std::end(kRoutes), request);
    if (route) return route->make(route->binary, _networkByteOrder);
    return new WebResourceRequestHandler();
}

}  // namespace vexa_server
