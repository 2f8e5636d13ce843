#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Client port, "/binary/remove_kernel": a Kernel that is removed from the
// catalogue with its parameters (one that is not stored is no error). Asks
// the RequestAuthenticator before reading anything; refuses an invalid
// kernel and a kernel of a system module (type 0). Answers the empty
// envelope.
class RemoveKernelRequestHandler : public BaseRequestHandler {
public:
    RemoveKernelRequestHandler(bool binary, bool networkByteOrder);
    ~RemoveKernelRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
