/*
 * Answers a request for one job's status, named by the uuid query parameter, in the binary
 * envelope or in JSON as the handler's binary flag chooses. An empty uuid and an unknown one each
 * get an error reply. The status is only read, so unlike a job result it stays in the store
 * however often it is asked for.
 */
#include "server/JobStatusRequestHandler.h"

#include <memory>

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "model/EntityType.h"
#include "model/JobStatus.h"
#include "model/Response.h"

namespace vexa_server {

namespace {
const std::string kLogger = "JobStatusRequestHandler";
}  // namespace

JobStatusRequestHandler::JobStatusRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

JobStatusRequestHandler::~JobStatusRequestHandler() = default;

void JobStatusRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process job status request. ",
               "Failed to process job status request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("JobStatus request from client IP %s", ip));
                   const std::string uuid = getQueryParameter(request, "uuid");
                   if (uuid.empty()) {
                       sendErrorResponse(response, kLogger, "Failed to get job status. uuid parameter is empty");
                       return;
                   }
                   log.information(Poco::format("JobStatus request job uuid: %s", printable(quoted(uuid))));

                   MasterJobResultManager& store = running(MasterManager::getInstance()->getJobResultManager());
                   const std::shared_ptr<JobStatus> status = store.getJobStatus(uuid);
                   // This is checked first so that neither form below dereferences a null status.
                   if (!status) {
                       sendErrorResponse(response, kLogger, "Can not find JobStatus for job uuid : " + quoted(uuid));
                   } else if (binary()) {
                       Response reply(ENTITY_JOB_STATUS, status);
                       sendBinaryResponse(response, reply);
                   } else {
                       // The reply holds one status, so the JSON count is 1.
                       sendJsonResponse(response, status->toListJSON(), 1);
                   }
                   log.information(Poco::format("JobStatus request from client IP %s has been processed. Job uuid : %s",
                                                ip, printable(quoted(uuid))));
               });
}

}  // namespace vexa_server
