/*
 * Answers with every job status the master's store holds, as one JSON list whose count is the
 * number of statuses. The binary flag is never consulted. It logs the request, takes the list,
 * turns it into text and a size, and sends them only after the list has been let go.
 */
#include "server/JobStatusListRequestHandler.h"

#include <cstddef>
#include <memory>
#include <string>

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "model/JobStatusList.h"

namespace vexa_server {

namespace {
const std::string kLogger = "JobStatusListRequestHandler";
}  // namespace

JobStatusListRequestHandler::JobStatusListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

JobStatusListRequestHandler::~JobStatusListRequestHandler() = default;

void JobStatusListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                Poco::Net::HTTPServerResponse& response) {
    runGuarded(response, kLogger, "Failed to process job status list request. ",
               "Failed to process job status list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ip = clientIp(request);
                   log.information(Poco::format("JobStatus list request from client IP %s", ip));
                   MasterJobResultManager& store = running(MasterManager::getInstance()->getJobResultManager());
                   // These are declared outside the block below, so the text and count outlive the
                   // list they came from.
                   std::string json;
                   std::size_t count = 0;
                   {
                       // The copied statuses go before the reply is sent,
                       // which lasts as long as the client takes to read it.
                       const std::shared_ptr<JobStatusList> list = store.getJobStatusList();
                       json = list->toListJSON();
                       // The count is the number of statuses in the list; for example, a store
                       // with three statuses gives 3.
                       count = list->getJobStatusList().size();
                   }
                   sendJsonResponse(response, json, count);
                   log.information(Poco::format("JobStatus list request from client IP %s has been processed", ip));
               });
}

}  // namespace vexa_server
