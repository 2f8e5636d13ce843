#include "server/EngineRequestHandlerFactory.h"

#include <algorithm>
#include <iterator>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>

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

Poco::Timespan receiveTimeout() {
    const Poco::Util::AbstractConfiguration& config = Config::get();
    if (!config.hasProperty("communication.timeout")) return Poco::Timespan();
    return Poco::Timespan(std::max(1, config.getInt("communication.timeout")), 0);
}

}  // namespace

EngineRequestHandlerFactory::EngineRequestHandlerFactory(bool networkByteOrder)
    : _networkByteOrder(networkByteOrder), _receiveTimeout(receiveTimeout()) {}

EngineRequestHandlerFactory::~EngineRequestHandlerFactory() = default;

Poco::Net::HTTPRequestHandler* EngineRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& request) {
    const Route* route = Route::find(std::begin(kRoutes), std::end(kRoutes), request);
    if (!route) return nullptr;
    // The HTTP server hands its own request class to the factory; the socket
    // time-out it carries is what bounds every read of the body.
    auto* impl = dynamic_cast<const Poco::Net::HTTPServerRequestImpl*>(&request);
    if (impl && _receiveTimeout.totalMicroseconds() > 0) {
        const_cast<Poco::Net::HTTPServerRequestImpl*>(impl)->socket().setReceiveTimeout(_receiveTimeout);
    }
    return route->make(route->binary, _networkByteOrder);
}

}  // namespace vexa_server
