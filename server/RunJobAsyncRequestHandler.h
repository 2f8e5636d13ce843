#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/binary/run_job_async": reads a Job from the body, hands it to job
// processing and answers its JobStatus at once.
// One object per request; keeps nothing between requests.
class RunJobAsyncRequestHandler : public BaseRequestHandler {
public:
    RunJobAsyncRequestHandler(bool binary, bool networkByteOrder);
    ~RunJobAsyncRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
