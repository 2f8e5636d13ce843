/*
 * Dispatches each request of the client port to a handler by looking its path up in the fixed
 * kRoutes table, handing the handler its route's binary flag and the port's byte order; a path
 * that no route matches is served by the static web resource handler. Several handler classes
 * appear in two routes, once with binary true and once with false (ModuleListRequestHandler,
 * KernelListRequestHandler, KernelRequestHandler, JobStatusRequestHandler,
 * DeviceListRequestHandler), so one class serves both the binary and the JSON form of a request.
 * The table is never written, so handlers can be created without a lock.
 */
#include "server/ClientRequestHandlerFactory.h"

#include <iterator>

#include "net/RequestPaths.h"
#include "server/DeviceListRequestHandler.h"
#include "server/DeviceRequestHandler.h"
#include "server/JobResultRequestHandler.h"
#include "server/JobStatusListRequestHandler.h"
#include "server/JobStatusRequestHandler.h"
#include "server/KernelListRequestHandler.h"
#include "server/KernelRequestHandler.h"
#include "server/ModuleListRequestHandler.h"
#include "server/RemoveKernelListRequestHandler.h"
#include "server/RemoveKernelRequestHandler.h"
#include "server/RemoveModuleRequestHandler.h"
#include "server/Route.h"
#include "server/RunJobAsyncRequestHandler.h"
#include "server/RunJobRequestHandler.h"
#include "server/SystemInfoRequestHandler.h"
#include "server/UploadKernelListRequestHandler.h"
#include "server/UploadModuleRequestHandler.h"
#include "server/WebResourceRequestHandler.h"

namespace vexa_server {

namespace {

using P = RequestPaths;

// In the order of comparison.
const Route kRoutes[] = {
    {&P::BINARY_MODULE_LIST, true, makeHandler<ModuleListRequestHandler>},
    {&P::BINARY_KERNEL_LIST, true, makeHandler<KernelListRequestHandler>},
    {&P::BINARY_KERNEL, true, makeHandler<KernelRequestHandler>},
    {&P::BINARY_RUN_JOB, true, makeHandler<RunJobRequestHandler>},
    {&P::BINARY_RUN_JOB_ASYNC, true, makeHandler<RunJobAsyncRequestHandler>},
    {&P::BINARY_JOB_STATUS, true, makeHandler<JobStatusRequestHandler>},
    {&P::BINARY_JOB_RESULT, true, makeHandler<JobResultRequestHandler>},
    {&P::BINARY_UPLOAD_MODULE, true, makeHandler<UploadModuleRequestHandler>},
    {&P::BINARY_UPLOAD_KERNEL_LIST, true, makeHandler<UploadKernelListRequestHandler>},
    {&P::BINARY_REMOVE_MODULE, true, makeHandler<RemoveModuleRequestHandler>},
    {&P::BINARY_REMOVE_KERNEL_LIST, true, makeHandler<RemoveKernelListRequestHandler>},
    {&P::BINARY_REMOVE_KERNEL, true, makeHandler<RemoveKernelRequestHandler>},
    {&P::BINARY_DEVICE_LIST, true, makeHandler<DeviceListRequestHandler>},
    {&P::JSON_JOB_STATUS_LIST, false, makeHandler<JobStatusListRequestHandler>},
    {&P::JSON_JOB_STATUS, false, makeHandler<JobStatusRequestHandler>},
    {&P::JSON_DEVICE_LIST, false, makeHandler<DeviceListRequestHandler>},
    {&P::JSON_DEVICE, false, makeHandler<DeviceRequestHandler>},
    {&P::JSON_MODULE_LIST, false, makeHandler<ModuleListRequestHandler>},
    {&P::JSON_KERNEL_LIST, false, makeHandler<KernelListRequestHandler>},
    {&P::JSON_KERNEL, false, makeHandler<KernelRequestHandler>},
    {&P::JSON_SYSTEM_INFO, false, makeHandler<SystemInfoRequestHandler>},
};

}  // namespace

// Only the byte order is kept per factory; whether a handler answers JSON or binary comes from its
// route, not from here.
ClientRequestHandlerFactory::ClientRequestHandlerFactory(bool networkByteOrder)
    : _networkByteOrder(networkByteOrder) {}

ClientRequestHandlerFactory::~ClientRequestHandlerFactory() = default;

Poco::Net::HTTPRequestHandler* ClientRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    // A null route means that no entry in kRoutes matched the request's path.
    const Route* route = Route::find(std::begin(kRoutes), std::end(kRoutes), request);
    // The route's own flag picks the reply form: BINARY_DEVICE_LIST and JSON_DEVICE_LIST both
    // build DeviceListRequestHandler, the first with binary true, the second with false.
    if (route) return route->make(request, route->binary, _networkByteOrder);
    // Any path that no route matches, including an unknown API path, falls through to here, so
    // this method never returns null.
    return new WebResourceRequestHandler();
}

}  // namespace vexa_server
