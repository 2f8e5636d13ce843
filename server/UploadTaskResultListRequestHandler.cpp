/*
 * Handles an engine's upload of a task group's results. readResults parses the list from a body
 * whose read bound can be widened. Once the list's head gives the group id and job UUID, the bound
 * is widened to that group's allowance. Any later failure of the read is reported to
 * MasterTaskGroupManager as a refusal of that group and then rethrown to runGuarded. A fully read
 * list gets the peer address on every task status and is handed to setTaskGroupResult, followed by
 * an empty Response.
 */
#include "server/UploadTaskResultListRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterManager.h"
#include "master/MasterTaskGroupManager.h"
#include "model/Response.h"
#include "model/TaskGroupResultList.h"
#include "server/RequestBody.h"

namespace vexa_server {

UploadTaskResultListRequestHandler::UploadTaskResultListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

UploadTaskResultListRequestHandler::~UploadTaskResultListRequestHandler() = default;

std::shared_ptr<TaskGroupResultList> UploadTaskResultListRequestHandler::readResults(
    Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, MasterTaskGroupManager& groups,
    const std::string& ipAddress) {
    // Written by the head callback, so the catch blocks know whether a group can be named in a
    // refusal.
    bool headRead = false;
    std::int64_t groupId = 0;
    std::string jobUuid;
    std::shared_ptr<TaskGroupResultList> result;
    try {
        readWidenableBody(request, response, [&](RequestBody& body) {
            result = TaskGroupResultList::deserializeBinary(
                body.stream(), networkByteOrder(), [&](std::int64_t id, const std::string& uuid) {
                    headRead = true;
                    groupId = id;
                    jobUuid = uuid;
                    // The results of a job the master runs are read within
                    // what that job may return, both the bytes and what they
                    // build; a length beyond that is refused here, failing
                    // the group.
                    body.widen(groups.resultAllowance(id, uuid, ipAddress));
                });
        });
    } catch (const Poco::Exception& e) {
        // Without the head there is no group id to fail, so only the rethrow happens. Rethrowing
        // lets runGuarded send the error reply.
        if (headRead) groups.refuseTaskGroupResult(groupId, jobUuid, ipAddress, e.displayText());
        throw;
    } catch (...) {
        // Same as above for exceptions that are not Poco ones, with a fixed text as the reason.
        if (headRead) groups.refuseTaskGroupResult(groupId, jobUuid, ipAddress, "Unexpected exception");
        throw;
    }
    return result;
}

void UploadTaskResultListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                       Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "UploadTaskResultListRequestHandler";
    runGuarded(response, kLogger, "Failed to process upload task result list request. ",
               "Failed to process upload task result list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Upload task result list request from client IP : %s", ipAddress));
                   closeAfterReply(response);

                   // Obtained before the body is read, because the head callback needs it to ask
                   // for the group's allowance.
                   MasterTaskGroupManager& groups = running(MasterManager::getInstance()->getTaskGroupManager());
                   const std::shared_ptr<TaskGroupResultList> result =
                       readResults(request, response, groups, ipAddress);
                   // Each status gets the peer address before the list reaches the dispatcher,
                   // whatever addresses the engine wrote into it.
                   for (const auto& status : result->getTaskStatusList()) status->setIpAddress(ipAddress);
                   // The UUID comes from the engine's bytes; it is passed through quoted and then
                   // printable before it is logged.
                   const std::string jobUuid = printable(quoted(result->getJobUuid()));
                   log.information(Poco::format("Upload task result list for job uuid : %s group id: %.0f", jobUuid,
                                                static_cast<double>(result->getGroupId())));
                   // The peer address travels with the list, so the dispatcher can compare it
                   // against the engine the group was sent to.
                   groups.setTaskGroupResult(result, ipAddress);

                   Response reply;
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information(Poco::format(
                       "Upload task result list request from client IP : %s for job uuid : %s has been processed",
                       ipAddress, jobUuid));
               });
}

}  // namespace vexa_server
