/*
 * Runs a job and answers its result within the same request. The handler reads and validates a
 * Job, hands a new JobManager to the master's job manager, and blocks until the job ends or the
 * wait runs out. It then takes the JobResult from the result store and sends it. Unlike the
 * asynchronous run, the reply carries the result rather than a status, and the result leaves the
 * store only after sendBinaryResponseAndEnd reports it sent. A job that does not end in time, or
 * whose result is not found, is answered with an error naming the job.
 */
#include "server/RunJobRequestHandler.h"

#include <algorithm>
#include <memory>

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/JobManager.h"
#include "master/MasterJobManager.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "model/EntityType.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/Response.h"

namespace vexa_server {

namespace {

const std::string kLogger = "RunJobRequestHandler";

// How long a synchronous run waits beyond its job's run-time limit: by then
// the job manager has ended the job unless the master is stuck.
constexpr long long kWaitMarginSeconds = 60;

// Wait bound in milliseconds: the job's run-time limit, with a negative limit taken as 0, plus the
// margin, clamped to the largest 32-bit signed value. A limit of 300 s gives 360000 ms, and a
// limit of -5 gives 60000 ms. A limit of 3000000 s gives 3000060000 ms, which is clamped to
// 2147483647.
long waitMilliseconds(const JobManager& jobManager) {
    const long long seconds = std::max(0, jobManager.getMaxRunTime()) + kWaitMarginSeconds;
    return static_cast<long>(std::min<long long>(seconds * 1000, 0x7fffffff));
}

}  // namespace

RunJobRequestHandler::RunJobRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

RunJobRequestHandler::~RunJobRequestHandler() = default;

void RunJobRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                         Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process run job request. ",
               "Failed to process run job request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("Run job request from client IP : %s", ip));
                   closeAfterReply(response);

                   const std::shared_ptr<Job> job = readBody<Job>(request, response);
                   const std::string& name = job->getJobName();
                   const std::string& uuid = job->getUuid();
                   log.information(
                       Poco::format("Run job name : %s uuid: %s", printable(quoted(name)), printable(uuid)));
                   if (!job->validate()) {
                       sendErrorResponse(response, kLogger,
                                         "Failed validation job name: " + quoted(name) + " id: " + uuid);
                       return;
                   }

                   MasterManager& master = *MasterManager::getInstance();
                   MasterJobManager& jobs = running(master.getJobManager());
                   MasterJobResultManager& store = running(master.getJobResultManager());
                   auto jobManager = std::make_shared<JobManager>(job, readCost());
                   // A job the stopping master refuses is never driven: no wait.
                   const bool ended = jobs.addJobManager(jobManager) && jobManager->waitForEnd(waitMilliseconds(*jobManager));

                   // The store is read only for a job that ended within the wait; otherwise result
                   // stays null and the error branch answers.
                   const std::shared_ptr<JobResult> result = ended ? store.getJobResult(uuid) : nullptr;
                   keepAliveForSuccess(response);
                   if (result) {
                       // It leaves the store, and gives back its share of the
                       // bound on zero-filled buffers, only once sent whole, so
                       // that a reply that fails leaves it to /binary/job_result
                       // until it expires.
                       Response reply(ENTITY_JOB_RESULT, result);
                       if (!sendBinaryResponseAndEnd(response, reply)) {
                           log.warning(Poco::format("Run job reply to client IP : %s could not be sent; the result "
                                                    "is kept for a job result request. Job name : %s uuid: %s",
                                                    ip, printable(quoted(name)), printable(uuid)));
                           // Returns without the closing log line and without removing the result.
                           return;
                       }
                       store.removeJobResult(uuid);
                   } else {
                       sendErrorResponse(response, kLogger,
                                         "Failed to find job result. Job name: " + quoted(name) + " id: " + uuid);
                   }
                   log.information(
                       Poco::format("Run job request from client IP : %s has been processed. Job name : %s uuid: %s",
                                    ip, printable(quoted(name)), printable(uuid)));
               });
}

}  // namespace vexa_server
