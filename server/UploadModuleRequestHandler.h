#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Client port, "/binary/upload_module": a Module followed by its ModuleFile.
// Asks the RequestAuthenticator before reading anything; refuses an invalid
// module and a system module (type 0). Saves the file in the module store,
// then adds the module to the catalogue unless the catalogue already holds
// it. When the catalogue step fails, the files this request saved are
// removed again before the failure is answered, so that a later upload of
// the module is not refused for a folder without a catalogue entry.
// Answers the empty envelope.
class UploadModuleRequestHandler : public BaseRequestHandler {
public:
    UploadModuleRequestHandler(bool binary, bool networkByteOrder);
    ~UploadModuleRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
