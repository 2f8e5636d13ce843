#include "server/Route.h"

#include <Poco/URI.h>

namespace vexa_server {

const Route* Route::find(const Route* begin, const Route* end, const Poco::Net::HTTPServerRequest& request) {
    // URI keeps its path percent-decoded, without query and fragment.
    const std::string path = Poco::URI(request.getURI()).getPath();
    for (const Route* route = begin; route != end; ++route) {
        if (*route->path == path) return route;
    }
    return nullptr;
}

}  // namespace vexa_server
