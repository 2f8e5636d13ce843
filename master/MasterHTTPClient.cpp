/*
 * Maps each engine operation onto one EnvelopeCall send to a fixed binary path, with GETs passing
 * no body and POSTs passing a body string. A reply with a nonzero status becomes a Poco::Exception
 * carrying the call's text and the engine's quoted error message; the two GETs return the reply's
 * entity cast to the expected type.
 */
#include "master/MasterHTTPClient.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "model/Printable.h"
#include "model/SerializedForm.h"

namespace vexa_server {

namespace {

const std::string UPLOAD_TASK_LIST_BINARY_PATH = "/binary/upload_task_list";
const std::string DEVICE_BINARY_PATH = "/binary/device";
const std::string CLEAR_MODULE_BINARY_PATH = "/binary/clear_module";
const std::string SYSTEM_INFO_BINARY_PATH = "/binary/system_info";

}  // namespace

// The port is checked by EnvelopeCall::requirePort with this failure text before the call object
// exists.
MasterHTTPClient::MasterHTTPClient(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder)
    : _call(host, EnvelopeCall::requirePort(port, "Failed create master HTTP client. Incorrect engine port: "),
            timeoutSeconds, networkByteOrder) {}

void MasterHTTPClient::uploadTaskList(const std::shared_ptr<TaskList>& taskList) {
    if (!taskList) throw Poco::Exception("Failed to upload task list request. Error: Task list is empty");
    // Serialised in the byte order the call was configured with.
    const std::string bytes = SerializedForm::of(*taskList, _call.getNetworkByteOrder());
    auto reply = _call.send(Poco::Net::HTTPRequest::HTTP_POST, UPLOAD_TASK_LIST_BINARY_PATH, &bytes);
    // Any nonzero status is a failure, whatever its value.
    if (reply->getStatus()) {
        throw Poco::Exception("Failed to upload task list request. Error: " + quoted(reply->getError()));
    }
}

std::shared_ptr<Device> MasterHTTPClient::getEngineDevice() {
    auto reply = _call.send(Poco::Net::HTTPRequest::HTTP_GET, DEVICE_BINARY_PATH, nullptr);
    if (reply->getStatus()) {
        throw Poco::Exception("Failed to get engine device request. Error: " + quoted(reply->getError()));
    }
    // Empty when the entity is not a Device; MasterEngine then keeps the engine unavailable.
    return std::dynamic_pointer_cast<Device>(reply->getEntity());
}

void MasterHTTPClient::cleanModule() {
    // A body pointer to an empty string, unlike the GETs' nullptr.
    const std::string empty;
    auto reply = _call.send(Poco::Net::HTTPRequest::HTTP_POST, CLEAR_MODULE_BINARY_PATH, &empty);
    if (reply->getStatus()) throw Poco::Exception("Failed clean module request. Error: " + quoted(reply->getError()));
}

std::shared_ptr<EngineSystemInfo> MasterHTTPClient::getEngineSystemInfo() {
    auto reply = _call.send(Poco::Net::HTTPRequest::HTTP_GET, SYSTEM_INFO_BINARY_PATH, nullptr);
    if (reply->getStatus()) {
        throw Poco::Exception("Failed to get engine system information request. Error: " + quoted(reply->getError()));
    }
    return std::dynamic_pointer_cast<EngineSystemInfo>(reply->getEntity());
}

}  // namespace vexa_server
