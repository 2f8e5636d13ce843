#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Client port, "/binary/upload_kernel_list": a KernelList. Asks the
// RequestAuthenticator before reading anything; refuses an invalid list and
// a list with any kernel of a system module (type 0). Every kernel's module
// must be in the catalogue before anything is stored, so a list naming a
// missing module stores nothing. Answers the empty envelope.
class UploadKernelListRequestHandler : public BaseRequestHandler {
public:
    UploadKernelListRequestHandler(bool binary, bool networkByteOrder);
    ~UploadKernelListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
