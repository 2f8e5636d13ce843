#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Engine port, "/binary/download_module": an engine fetches the stored file
// of a module. The body is a Module followed by a ModuleFile whose major and
// minor numbers choose the compute capability of a type-2 module. Asks the
// RequestAuthenticator before reading anything. The module is neither
// validated nor refused for its type: engines load system modules too.
// Answers an envelope of entity type 12 with the file read from the store,
// for a module the catalogue holds only (ModuleCatalogue::download).
class DownloadModuleRequestHandler : public BaseRequestHandler {
public:
    DownloadModuleRequestHandler(bool binary, bool networkByteOrder);
    ~DownloadModuleRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
