#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/binary/job_status" and "/json/job_status": the stored JobStatus of the
// "uuid" query parameter, binary or in its JSON list form.
// One object per request; keeps nothing between requests.
class JobStatusRequestHandler : public BaseRequestHandler {
public:
    JobStatusRequestHandler(bool binary, bool networkByteOrder);
    ~JobStatusRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
