#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/json/job_status_list": every stored JobStatus in the JSON list form.
// One object per request; keeps nothing between requests.
class JobStatusListRequestHandler : public BaseRequestHandler {
public:
    JobStatusListRequestHandler(bool binary, bool networkByteOrder);
    ~JobStatusListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
