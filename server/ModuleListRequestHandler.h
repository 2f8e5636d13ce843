#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/binary/module_list" and "/json/module_list": every module of the
// catalogue, as the envelope's ModuleList or its JSON form with the number of
// modules as the count. Reads copies from the catalogue and changes nothing.
class ModuleListRequestHandler : public BaseRequestHandler {
public:
    ModuleListRequestHandler(bool binary, bool networkByteOrder);
    ~ModuleListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
