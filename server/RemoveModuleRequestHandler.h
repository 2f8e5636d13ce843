#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Client port, "/binary/remove_module?module=&moduleVersion=&moduleType=":
// removes a module's files, then its catalogue entry with its kernels, then
// asks every available engine to clear the modules it has loaded. The query
// is read from GET requests only. Asks the RequestAuthenticator before
// reading anything; refuses empty parameters, a type outside 0 to 4 and a
// system module (type 0).
//
// Files and rows go through ModuleCatalogue::remove: a folder that another
// catalogued module holds ("a" version "b_c" and "a_b" version "c" share one)
// stays, and a leftover folder of the named module goes. Removing a module
// that does not exist succeeds, and the engines are asked all the same.
// Answers the empty envelope.
class RemoveModuleRequestHandler : public BaseRequestHandler {
public:
    RemoveModuleRequestHandler(bool binary, bool networkByteOrder);
    ~RemoveModuleRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
