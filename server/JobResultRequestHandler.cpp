/*
 * Answers a request for one job's stored result, named by the uuid query parameter, and always
 * replies in the binary envelope whatever the binary flag says. It logs the request, refuses an
 * empty uuid with an error reply and looks the result up in the master's job result store. When
 * the job has ended, it removes the result from the store, so a second request for it finds
 * nothing and gets an error reply.
 */
#include "server/JobResultRequestHandler.h"

#include <memory>

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "model/EntityType.h"
#include "model/ExecutionStatus.h"
#include "model/JobResult.h"
#include "model/Response.h"

namespace vexa_server {

namespace {
const std::string kLogger = "JobResultRequestHandler";
}  // namespace

JobResultRequestHandler::JobResultRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

JobResultRequestHandler::~JobResultRequestHandler() = default;

void JobResultRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process JobResult request. ",
               "Failed to process JobResult request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("JobResult request from client IP : %s", ip));
                   const std::string uuid = getQueryParameter(request, "uuid");
                   if (uuid.empty()) {
                       sendErrorResponse(response, kLogger, "Failed to get job result. uuid parameter is empty");
                       return;
                   }
                   log.information(Poco::format("JobResult request job uuid: %s", printable(quoted(uuid))));

                   MasterJobResultManager& store = running(MasterManager::getInstance()->getJobResultManager());
                   const std::shared_ptr<JobResult> result = store.getJobResult(uuid);
                   // A null pointer means the store holds no result for this uuid, either because
                   // none was stored or because it was already handed out.
                   if (result) {
                       // Handed out once, and only when final: removing a running
                       // job's result would leave its synchronous run nothing to answer.
                       const int status = result->getExecutionStatus();
                       // The local shared_ptr keeps the result alive after it is removed, so the
                       // reply below still has it to send. A queued or running job's result stays
                       // in the store and can be asked for again.
                       if (status == EXECUTION_SUCCESS || status == EXECUTION_FAILED) store.removeJobResult(uuid);
                       Response reply(ENTITY_JOB_RESULT, result);
                       sendBinaryResponse(response, reply);
                   } else {
                       sendErrorResponse(response, kLogger, "Can not find JobResult for job uuid : " + quoted(uuid));
                   }
                   log.information(Poco::format(
                       "JobResult request from client IP : %s has been processed. Job uuid : %s", ip,
                       printable(quoted(uuid))));
               });
}

}  // namespace vexa_server
