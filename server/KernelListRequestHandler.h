#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/binary/kernel_list" and "/json/kernel_list": the kernels of the module
// named by the query parameters "module", "moduleVersion" and "moduleType"
// (0 to 4), as the envelope's KernelList or its summary list in JSON with the
// number of kernels as the count. A module without kernels, or one that does
// not exist, gets an empty list. Reads copies from the catalogue and changes
// nothing.
class KernelListRequestHandler : public BaseRequestHandler {
public:
    KernelListRequestHandler(bool binary, bool networkByteOrder);
    ~KernelListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
