#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/binary/kernel" and "/json/kernel": the kernel named by the query
// parameter "kernel" in the module named by "module", "moduleVersion" and
// "moduleType" (0 to 4), as the envelope's Kernel or its JSON list form (its
// summary with its parameters beside it, count "1"). A kernel that is not
// found is an error reply; the JSON form of a kernel without parameters
// fails before anything is sent. Reads a copy from the catalogue and changes
// nothing.
class KernelRequestHandler : public BaseRequestHandler {
public:
    KernelRequestHandler(bool binary, bool networkByteOrder);
    ~KernelRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
