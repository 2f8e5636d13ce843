#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/binary/job_result": the stored JobResult of the "uuid" query parameter.
// The result of an ended job (status 2 or 3) is handed out once and removed;
// a result of a job still queued or running is answered as it stands and kept.
// One object per request; keeps nothing between requests.
class JobResultRequestHandler : public BaseRequestHandler {
public:
    JobResultRequestHandler(bool binary, bool networkByteOrder);
    ~JobResultRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
