#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Client port, "/binary/remove_kernel_list": a KernelList whose kernels are
// removed from the catalogue with their parameters (a kernel that is not
// stored is no error). Asks the RequestAuthenticator before reading
// anything; refuses an invalid list and a list with any kernel of a system
// module (type 0), before anything is removed. Answers the empty envelope.
class RemoveKernelListRequestHandler : public BaseRequestHandler {
public:
    RemoveKernelListRequestHandler(bool binary, bool networkByteOrder);
    ~RemoveKernelListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
