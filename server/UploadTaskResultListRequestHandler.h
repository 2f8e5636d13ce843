#pragma once

#include "server/BaseRequestHandler.h"

namespace vexa_server {

// Engine port, "binary/upload_task_result_list": the results of a task group
// that an engine has run. Every task status in the list gets the connection's
// peer address, and the list goes to the dispatcher together with that
// address, which accepts it only from the engine the group was sent to.
// Answers the empty envelope whatever the dispatcher did with the list,
// unless it refused it (MasterTaskGroupManager::setTaskGroupResult).
class UploadTaskResultListRequestHandler : public BaseRequestHandler {
public:
    UploadTaskResultListRequestHandler(bool binary, bool networkByteOrder);
    ~UploadTaskResultListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;
};

}  // namespace vexa_server
