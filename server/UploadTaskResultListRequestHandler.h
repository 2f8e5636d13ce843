#pragma once

#include <memory>
#include <string>

#include "server/BaseRequestHandler.h"

namespace vexa_server {

class MasterTaskGroupManager;
class TaskGroupResultList;

// Engine port, "binary/upload_task_result_list": the results of a task group
// that an engine has run. Every task status in the list gets the connection's
// peer address, and the list goes to the dispatcher together with that
// address, which accepts it only from the engine the group was sent to.
// Answers the empty envelope whatever the dispatcher did with the list,
// unless it refused it (MasterTaskGroupManager::setTaskGroupResult).
//
// A list for a group sent to that engine is read with the group's allowance
// beyond the body's bound and its read budget alike
// (MasterTaskGroupManager::resultAllowance, RequestBody::widen): a declared
// length is checked only then. One that fails to be read once its group id
// and job UUID are known, also for its length, fails that group at once
// with the failure's text (refuseTaskGroupResult); a group that has failed
// refuses any later list.
class UploadTaskResultListRequestHandler : public BaseRequestHandler {
public:
    UploadTaskResultListRequestHandler(bool binary, bool networkByteOrder);
    ~UploadTaskResultListRequestHandler() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

private:
    // Reads the body's list as described above; throws what the reader throws.
    std::shared_ptr<TaskGroupResultList> readResults(Poco::Net::HTTPServerRequest& request,
                                                     Poco::Net::HTTPServerResponse& response,
                                                     MasterTaskGroupManager& groups, const std::string& ipAddress);
};

}  // namespace vexa_server
