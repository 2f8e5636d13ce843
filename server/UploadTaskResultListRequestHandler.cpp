#include "server/UploadTaskResultListRequestHandler.h"

#include <Poco/Format.h>
#include <Poco/Logger.h>

#include "master/MasterManager.h"
#include "master/MasterTaskGroupManager.h"
#include "model/Response.h"
#include "model/TaskGroupResultList.h"

namespace vexa_server {

UploadTaskResultListRequestHandler::UploadTaskResultListRequestHandler(bool binary, bool networkByteOrder)
    : BaseRequestHandler(binary, networkByteOrder) {}

UploadTaskResultListRequestHandler::~UploadTaskResultListRequestHandler() = default;

void UploadTaskResultListRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                                       Poco::Net::HTTPServerResponse& response) {
    static const std::string kLogger = "UploadTaskResultListRequestHandler";
    runGuarded(response, kLogger, "Failed to process upload task result list request. ",
               "Failed to process upload task result list request. Unexpected exception", [&] {
                   Poco::Logger& log = Poco::Logger::get(kLogger);
                   const std::string ipAddress = clientIp(request);
                   log.information(Poco::format("Upload task result list request from client IP : %s", ipAddress));
                   closeAfterReply(response);

                   const std::shared_ptr<TaskGroupResultList> result = readBody<TaskGroupResultList>(request, response);
                   for (const auto& status : result->getTaskStatusList()) status->setIpAddress(ipAddress);
                   const std::string jobUuid = printable(quoted(result->getJobUuid()));
                   log.information(Poco::format("Upload task result list for job uuid : %s group id: %.0f", jobUuid,
                                                static_cast<double>(result->getGroupId())));
                   running(MasterManager::getInstance()->getTaskGroupManager()).setTaskGroupResult(result, ipAddress);

                   Response reply;
                   keepAliveForSuccess(response);
                   sendBinaryResponse(response, reply);
                   log.information(Poco::format(
                       "Upload task result list request from client IP : %s for job uuid : %s has been processed",
                       ipAddress, jobUuid));
               });
}

}  // namespace vexa_server
