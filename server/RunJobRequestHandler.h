#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// "/binary/run_job": reads a Job from the body, hands it to job processing and
// waits for its end (woken when its status becomes final, bounded by its
// run-time limit plus 60 s and by the server's stop); answers its JobResult
// and removes it from the store, or "Failed to find job result. ...".
// One object per request; keeps nothing between requests.
class RunJobRequestHandler : public BaseRequestHandler {
public:
    RunJobRequestHandler(bool binary, bool networkByteOrder);
    ~RunJobRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
