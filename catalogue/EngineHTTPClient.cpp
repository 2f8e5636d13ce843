/*
 * Sends the engine's requests to the master over one EnvelopeCall built at construction. Each
 * upload serializes its entity in the call's byte order, posts it to its request path and turns a
 * non-zero reply status into a Poco::Exception. The credentials are read from the configuration
 * once, in the constructor, and travel with every request of the call. A module download posts the
 * module and a ModuleFile naming where this engine stores it, and accepts the reply only when it
 * carries a ModuleFile entity.
 */
#include "catalogue/EngineHTTPClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>

#include "catalogue/ModuleLoader.h"
#include "model/Config.h"
#include "model/EntityType.h"
#include "model/SerializedForm.h"
#include "net/RequestPaths.h"

namespace vexa_server {

namespace {

EnvelopeCall::Credentials configuredCredentials() {
    Poco::Util::AbstractConfiguration& config = Config::get();
    EnvelopeCall::Credentials credentials;
    // The master's rule (RequestAuthenticator): "basic" in any case turns it
    // on, and the password is taken as written, so an engine configured like
    // its master sends what the master checks.
    if (Poco::icompare(config.getString("security.scheme", "none"), "basic") != 0) return credentials;
    credentials.basic = true;
    // Without a default, a missing user name or password throws the configuration's
    // NotFoundException, which fails the constructor.
    credentials.username = config.getString("security.basic.username");
    credentials.password = config.getRawString("security.basic.password");
    return credentials;
}

}  // namespace

EngineHTTPClient::EngineHTTPClient(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder,
                                   const ModuleLoader* store)
    : _call(host, EnvelopeCall::requirePort(port, "Failed create engine HTTP client. Incorrect master port: "),
            timeoutSeconds, networkByteOrder, configuredCredentials()),
      _store(store) {}

void EngineHTTPClient::uploadSystemInfo(const std::shared_ptr<EngineSystemInfo>& systemInfo) {
    // A null entity is refused before anything is serialized or sent.
    if (!systemInfo) throw Poco::Exception("Failed to upload system info. Empty system info");
    const std::string bytes = SerializedForm::of(*systemInfo, _call.getNetworkByteOrder());
    auto reply = _call.send(Poco::Net::HTTPRequest::HTTP_POST, RequestPaths::ENGINE_UPLOAD_SYSTEM_INFO, &bytes);
    // Any non-zero status counts as an error, and the reply's message is dropped here.
    if (reply->getStatus()) throw Poco::Exception("Failed to upload system info");
}

void EngineHTTPClient::uploadTaskGroupResultList(const std::shared_ptr<TaskGroupResultList>& resultList) {
    if (!resultList) throw Poco::Exception("Failed to upload task group result list. Empty result list");
    const std::string bytes = SerializedForm::of(*resultList, _call.getNetworkByteOrder());
    auto reply = _call.send(Poco::Net::HTTPRequest::HTTP_POST, RequestPaths::ENGINE_UPLOAD_TASK_RESULT_LIST, &bytes);
    if (reply->getStatus()) {
        throw Poco::Exception("Failed to upload task group result list job name: " + resultList->getJobName() +
                              " uuid: " + resultList->getJobUuid() +
                              " group id: " + std::to_string(resultList->getGroupId()) +
                              " Error: " + reply->getError());
    }
}

std::shared_ptr<ModuleFile> EngineHTTPClient::downloadModuleFile(const std::shared_ptr<Module>& module, int major,
                                                                 int minor) {
    if (!module) throw Poco::Exception("Failed download module file", "Empty module");
    // With no store given, the process-wide loader names the path, so the path sent is the one
    // that store would write to.
    const ModuleLoader& store = _store ? *_store : *ModuleLoader::getInstance();
    ModuleFile requested(store.getModuleFilePath(module), major, minor);
    const bool networkByteOrder = _call.getNetworkByteOrder();
    // Both objects go into one body, module first, in the byte order the call was built with.
    const std::string bytes = SerializedForm::write([&](std::ostream& out) {
        module->serializeBinary(out, networkByteOrder);
        requested.serializeBinary(out, networkByteOrder);
    });
    auto reply = _call.send(Poco::Net::HTTPRequest::HTTP_POST, RequestPaths::BINARY_DOWNLOAD_MODULE, &bytes);
    if (reply->getStatus()) {
        if (reply->getError().empty()) throw Poco::Exception("Failed download module file");
        throw Poco::Exception("Failed download module file", reply->getError());
    }
    // The cast yields null for any other entity, so both the declared type and the object itself
    // must match.
    auto file = std::dynamic_pointer_cast<ModuleFile>(reply->getEntity());
    if (reply->getEntityType() != ENTITY_MODULE_FILE || !file) {
        throw Poco::Exception("Failed download module file", "Incorrect entity type");
    }
    return file;
}

}  // namespace vexa_server
