#include "server/EngineRequestHandlerFactory.h"

#include <iterator>

#include "net/RequestPaths.h"
#include "server/Route.h"
#include "server/UnavailableRequestHandler.h"

namespace vexa_server {

namespace {

using P = RequestPaths;

// In the order of comparison. The handler named in each comment replaces
// UnavailableRequestHandler on its line once it is built.
const Route kRoutes[] = {
    {&P::ENGINE_UPLOAD_TASK_RESULT_LIST, true, makeHandler<UnavailableRequestHandler>},  // UploadTaskResultListRequestHandler
    {&P::ENGINE_UPLOAD_SYSTEM_INFO, true, makeHandler<UnavailableRequestHandler>},       // UploadSystemInfoRequestHandler
    {&P::BINARY_DOWNLOAD_MODULE, true, makeHandler<UnavailableRequestHandler>},          // DownloadModuleRequestHandler
};

}  // namespace

EngineRequestHandlerFactory::EngineRequestHandlerFactory(bool networkByteOrder)
    : _networkByteOrder(networkByteOrder) {}

EngineRequestHandlerFactory::~EngineRequestHandlerFactory() = default;

Poco::Net::HTTPRequestHandler* EngineRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    const Route* route = Route::find(std::begin(kRoutes), std::end(kRoutes), request);
    return route ? route->make(route->binary, _networkByteOrder) : nullptr;
}

}  // namespace vexa_server
