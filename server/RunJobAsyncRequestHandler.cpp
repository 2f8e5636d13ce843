/*
 * Starts a job without waiting for it to finish. The handler reads a Job from the body, checks it,
 * and registers a new JobManager built with the request's cost. It then answers at once with that
 * manager's JobStatus as a binary reply. The whole body runs inside runGuarded with this file's
 * logger and two failure messages. closeAfterReply comes before anything can fail, and
 * keepAliveForSuccess only after the job has passed validation and been offered to the master, so
 * an invalid job or an exception keeps the earlier setting.
 */
#include "server/RunJobAsyncRequestHandler.h"

#include <memory>

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/JobManager.h"
#include "master/MasterJobManager.h"
#include "master/MasterManager.h"
#include "model/EntityType.h"
#include "model/Job.h"
#include "model/JobStatus.h"
#include "model/Response.h"

namespace vexa_server {

namespace {
// Logger name passed to runGuarded and sendErrorResponse and used for the information lines, so
// one request's lines share one source.
const std::string kLogger = "RunJobAsyncRequestHandler";
}  // namespace

RunJobAsyncRequestHandler::RunJobAsyncRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

RunJobAsyncRequestHandler::~RunJobAsyncRequestHandler() = default;

void RunJobAsyncRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process run job async request. ",
               "Failed to process run job async request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("Run job async request from client IP : %s", ip));
                   closeAfterReply(response);

                   const std::shared_ptr<Job> job = readBody<Job>(request, response);
                   const std::string& name = job->getJobName();
                   const std::string& uuid = job->getUuid();
                   log.information(
                       Poco::format("Run job async name : %s uuid: %s", printable(quoted(name)), printable(uuid)));
                   if (!job->validate()) {
                       sendErrorResponse(response, kLogger,
                                         "Failed validation job name: " + quoted(name) + " id : " + uuid);
                       return;
                   }

                   MasterJobManager& jobs = running(MasterManager::getInstance()->getJobManager());
                   // The manager is built before the master is asked to take it, and its status is
                   // read only when addJobManager accepts it; a refused job gets the error reply
                   // instead.
                   auto jobManager = std::make_shared<JobManager>(job, readCost());
                   // A job the stopping master refuses would show status 0 for ever.
                   const std::shared_ptr<JobStatus> status =
                       jobs.addJobManager(jobManager) ? jobManager->getJobStatus() : nullptr;
                   keepAliveForSuccess(response);
                   if (status) {
                       Response reply(ENTITY_JOB_STATUS, status);
                       sendBinaryResponse(response, reply);
                   } else {
                       sendErrorResponse(response, kLogger,
                                         "Failed to find job status. Job name: " + quoted(name) + " id : " + uuid);
                   }
                   log.information(Poco::format(
                       "Run job async request from client IP : %s has been processed. Job name : %s uuid: %s", ip,
                       printable(quoted(name)), printable(uuid)));
               });
}

}  // namespace vexa_server
