/*
 * Maps engine-port paths to handlers through a fixed route table, and builds the port's session
 * parameters from configuration. The table is read-only after static initialization.
 */
#include "server/EngineRequestHandlerFactory.h"

#include <algorithm>
#include <iterator>

#include <Poco/Timespan.h>

#include "model/Config.h"
#include "net/RequestPaths.h"
#include "server/DownloadModuleRequestHandler.h"
#include "server/Route.h"
#include "server/UploadSystemInfoRequestHandler.h"
#include "server/UploadTaskResultListRequestHandler.h"

namespace vexa_server {

namespace {

using P = RequestPaths;

// In the order of comparison.
const Route kRoutes[] = {
    {&P::ENGINE_UPLOAD_TASK_RESULT_LIST, true, makeHandler<UploadTaskResultListRequestHandler>},
    {&P::ENGINE_UPLOAD_SYSTEM_INFO, true, makeHandler<UploadSystemInfoRequestHandler>},
    {&P::BINARY_DOWNLOAD_MODULE, true, makeHandler<DownloadModuleRequestHandler>},
};

}  // namespace

EngineRequestHandlerFactory::EngineRequestHandlerFactory(bool networkByteOrder) : _networkByteOrder(networkByteOrder) {}

EngineRequestHandlerFactory::~EngineRequestHandlerFactory() = default;

Poco::Net::HTTPRequestHandler* EngineRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    // Route::find walks the table in its written order and returns the first route that matches,
    // or null.
    const Route* route = Route::find(std::begin(kRoutes), std::end(kRoutes), request);
    if (!route) return nullptr;
    // Every engine route is binary, and the byte order is fixed at construction, so all handlers
    // on the port decode bodies alike.
    return route->make(request, route->binary, _networkByteOrder);
}

Poco::Net::HTTPServerParams::Ptr EngineRequestHandlerFactory::serverParams() {
    Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
    if (Config::get().hasProperty("communication.timeout")) {
        // A configured value below 1 is raised to 1 second: 0 and -5 both give a 1 s time-out.
        params->setTimeout(Poco::Timespan(std::max(1, Config::getInt("communication.timeout")), 0));
    }
    return params;
}

}  // namespace vexa_server
