#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Client port, "/binary/upload_module": a Module followed by its ModuleFile.
// Asks the RequestAuthenticator before reading anything; refuses an invalid
// module, a system module (type 0) and a module file without bytes (its data
// item missing or sent as a count alone). Stores the file and the catalogue
// entry through ModuleCatalogue::upload, which refuses a module the
// catalogue holds or whose folder another catalogued module holds, and
// replaces a leftover folder. Answers the empty envelope.
class UploadModuleRequestHandler : public BaseRequestHandler {
public:
    UploadModuleRequestHandler(bool binary, bool networkByteOrder);
    ~UploadModuleRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
