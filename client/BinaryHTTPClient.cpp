#include "client/BinaryHTTPClient.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include "client/SecurityManager.h"
#include "model/ModuleFile.h"
#include "model/Response.h"
#include "model/SerializedForm.h"

namespace vexa {

const std::string DEVICE_LIST_BINARY_PATH = "/binary/device_list";
const std::string MODULE_LIST_BINARY_PATH = "/binary/module_list";
const std::string KERNEL_LIST_BINARY_PATH = "/binary/kernel_list";
const std::string KERNEL_BY_NAME_BINARY_PATH = "/binary/kernel";
const std::string RUN_JOB_BINARY_PATH = "/binary/run_job";
const std::string RUN_JOB_ASYNC_BINARY_PATH = "/binary/run_job_async";
const std::string GET_JOB_RESULT_BINARY_PATH = "/binary/job_result";
const std::string GET_JOB_STATUS_BINARY_PATH = "/binary/job_status";
const std::string UPLOAD_MODULE_BINARY_PATH = "/binary/upload_module";
const std::string UPLOAD_KERNEL_LIST_BINARY_PATH = "/binary/upload_kernel_list";
const std::string REMOVE_MODULE_BINARY_PATH = "/binary/remove_module";
const std::string REMOVE_KERNEL_LIST_BINARY_PATH = "/binary/remove_kernel_list";
const std::string REMOVE_KERNEL_BINARY_PATH = "/binary/remove_kernel";

namespace {

const std::string kDeviceListContext = "Failed load device list";
const std::string kModuleListContext = "Failed load module list";
const std::string kKernelListContext = "Failed load kernel list";
const std::string kKernelContext = "Failed load kernel";
const std::string kRunJobContext = "Failed run job";
const std::string kRunJobAsyncContext = "Failed run job async";
const std::string kJobResultContext = "Failed load job results";
const std::string kJobStatusContext = "Failed load job status";
const std::string kUploadKernelListContext = "Failed upload kernel list";
const std::string kRemoveKernelListContext = "Failed remove kernel list";
const std::string kRemoveKernelContext = "Failed remove kernel";
const std::string kRemoveModuleContext = "Failed remove module";
const std::string kUploadModuleContext = "Failed upload module";

// The three module checks of the catalogue queries, in their order.
void checkModuleQuery(const std::string& context, const std::string& moduleName, const std::string& moduleVersion,
                      int moduleType) {
    if (moduleName.empty()) throw Poco::Exception(context + ". Module name is empty");
    if (moduleVersion.empty()) throw Poco::Exception(context + ". Module version is empty");
    if (!Module::isValidType(moduleType)) throw Poco::Exception(context + ". Incorrect module type");
}

}  // namespace

BinaryHTTPClient::BinaryHTTPClient(const std::string& host, int port, const std::string& user,
                                   const std::string& password, bool networkByteOrder, int timeout)
    : _host(host), _port(port), _timeout(timeout), _networkByteOrder(networkByteOrder), _user(user),
      _password(password) {}

BinaryHTTPClient::~BinaryHTTPClient() = default;

std::shared_ptr<DeviceList> BinaryHTTPClient::getDeviceList() {
    return std::dynamic_pointer_cast<DeviceList>(get(DEVICE_LIST_BINARY_PATH, kDeviceListContext));
}

std::shared_ptr<ModuleList> BinaryHTTPClient::getModuleList() {
    return std::dynamic_pointer_cast<ModuleList>(get(MODULE_LIST_BINARY_PATH, kModuleListContext));
}

std::shared_ptr<KernelList> BinaryHTTPClient::getKernelList(const std::string& moduleName,
                                                            const std::string& moduleVersion, int moduleType) {
    checkModuleQuery(kKernelListContext, moduleName, moduleVersion, moduleType);
    return std::dynamic_pointer_cast<KernelList>(getWithModule(KERNEL_LIST_BINARY_PATH, moduleName, moduleVersion,
                                                               moduleType, nullptr, false, kKernelListContext));
}

std::shared_ptr<Kernel> BinaryHTTPClient::getKernel(const std::string& moduleName, const std::string& moduleVersion,
                                                    int moduleType, const std::string& kernelName) {
    checkModuleQuery(kKernelContext, moduleName, moduleVersion, moduleType);
    if (kernelName.empty()) throw Poco::Exception(kKernelContext + ". Kernel name is empty");
    return std::dynamic_pointer_cast<Kernel>(getWithModule(KERNEL_BY_NAME_BINARY_PATH, moduleName, moduleVersion,
                                                           moduleType, &kernelName, false, kKernelContext));
}

std::shared_ptr<JobResult> BinaryHTTPClient::runJob(std::shared_ptr<Job>& job) {
    if (!job || !job->validate()) throw Poco::Exception("Job execution failed. Job validation error");
    return std::dynamic_pointer_cast<JobResult>(post(RUN_JOB_BINARY_PATH, bodyOf(*job), false, kRunJobContext));
}

std::shared_ptr<JobStatus> BinaryHTTPClient::runJobAsync(std::shared_ptr<Job>& job) {
    if (!job || !job->validate()) throw Poco::Exception("Job async execution failed. Job validation error");
    return std::dynamic_pointer_cast<JobStatus>(
        post(RUN_JOB_ASYNC_BINARY_PATH, bodyOf(*job), false, kRunJobAsyncContext));
}

std::shared_ptr<JobResult> BinaryHTTPClient::getJobResult(const std::string& uuid) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, GET_JOB_RESULT_BINARY_PATH,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTMLForm form;
    form.add("uuid", uuid);
    form.prepareSubmit(request);
    return std::dynamic_pointer_cast<JobResult>(exchange(request, std::string(), false, kJobResultContext));
}

std::shared_ptr<JobStatus> BinaryHTTPClient::getJobStatus(const std::string& uuid) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, GET_JOB_STATUS_BINARY_PATH,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTMLForm form;
    form.add("uuid", uuid);
    form.prepareSubmit(request);
    return std::dynamic_pointer_cast<JobStatus>(exchange(request, std::string(), false, kJobStatusContext));
}

void BinaryHTTPClient::uploadKernelList(const std::shared_ptr<KernelList>& kernelList) {
    if (!kernelList || !kernelList->validate()) {
        throw Poco::Exception(kUploadKernelListContext + ". Kernel list validation error");
    }
    post(UPLOAD_KERNEL_LIST_BINARY_PATH, bodyOf(*kernelList), true, kUploadKernelListContext);
}

void BinaryHTTPClient::removeKernelList(const std::shared_ptr<KernelList>& kernelList) {
    if (!kernelList || !kernelList->validate()) {
        throw Poco::Exception(kRemoveKernelListContext + ". Kernel list validation error");
    }
    post(REMOVE_KERNEL_LIST_BINARY_PATH, bodyOf(*kernelList), true, kRemoveKernelListContext);
}

void BinaryHTTPClient::removeKernel(const std::shared_ptr<Kernel>& kernel) {
    if (!kernel || !kernel->validate(false)) {
        throw Poco::Exception(kRemoveKernelContext + ". Kernel validation error");
    }
    post(REMOVE_KERNEL_BINARY_PATH, bodyOf(*kernel), true, kRemoveKernelContext);
}

void BinaryHTTPClient::removeModule(const std::string& moduleName, const std::string& moduleVersion,
                                    int moduleType) {
    if (moduleName.empty() || moduleVersion.empty() || !Module::isValidType(moduleType)) {
        throw Poco::Exception(kRemoveModuleContext + ". Module validation error");
    }
    // A GET with credentials: the master reads these parameters from the query.
    getWithModule(REMOVE_MODULE_BINARY_PATH, moduleName, moduleVersion, moduleType, nullptr, true,
                  kRemoveModuleContext);
}

void BinaryHTTPClient::removeModule(const std::shared_ptr<Module>& module) {
    if (!module) throw Poco::Exception(kRemoveModuleContext + ". Module validation error");
    removeModule(module->getName(), module->getVersion(), module->getType());
}

void BinaryHTTPClient::uploadModule(const std::shared_ptr<Module>& module, const std::string& path) {
    uploadModule(module, path, 0, 0);
}

void BinaryHTTPClient::uploadModule(const std::shared_ptr<Module>& module, const std::string& path, int major,
                                    int minor) {
    if (!module || !module->validate()) throw Poco::Exception(kUploadModuleContext + ". Module validation error");
    // An empty path names no file (and would trip POCO's own check).
    if (path.empty() || !Poco::File(path).exists()) {
        throw Poco::Exception(kUploadModuleContext + ". Incorrect path: " + path);
    }
    ModuleFile file(path, major, minor);
    try {
        file.loadData();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(kUploadModuleContext + ". Error during read file data: " + path +
                              " Exception: " + e.what());
    } catch (...) {
        throw Poco::Exception(kUploadModuleContext + ". Exception during read file data");
    }
    sendModule(*module, file);
}

void BinaryHTTPClient::sendModule(Module& module, ModuleFile& file) {
    const std::string body = SerializedForm::write([&](std::ostream& out) {
        module.serializeBinary(out, _networkByteOrder);
        file.serializeBinary(out, _networkByteOrder);
    });
    post(UPLOAD_MODULE_BINARY_PATH, body, true, kUploadModuleContext);
}

std::string BinaryHTTPClient::bodyOf(Entity& entity) const {
    return SerializedForm::of(entity, _networkByteOrder);
}

std::shared_ptr<Entity> BinaryHTTPClient::get(const std::string& path, const std::string& context) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    return exchange(request, std::string(), false, context);
}

std::shared_ptr<Entity> BinaryHTTPClient::getWithModule(const std::string& path, const std::string& moduleName,
                                                        const std::string& moduleVersion, int moduleType,
                                                        const std::string* kernelName, bool credentials,
                                                        const std::string& context) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTMLForm form;
    form.add("module", moduleName);
    form.add("moduleVersion", moduleVersion);
    form.add("moduleType", std::to_string(moduleType));
    if (kernelName) form.add("kernel", *kernelName);
    form.prepareSubmit(request);
    return exchange(request, std::string(), credentials, context);
}

std::shared_ptr<Entity> BinaryHTTPClient::post(const std::string& path, const std::string& body, bool credentials,
                                               const std::string& context) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, path, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("application/octet-stream");
    // The body is built first, so its length is known and declared.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    return exchange(request, body, credentials, context);
}

std::shared_ptr<Entity> BinaryHTTPClient::exchange(Poco::Net::HTTPRequest& request, const std::string& body,
                                                   bool credentials, const std::string& context) {
    // The session takes the port as 16 bits: anything else would reach
    // another port than the one asked for.
    if (_port < 1 || _port > 65535) throwException(context, "Incorrect port " + std::to_string(_port));
    std::shared_ptr<Response> response;
    try {
        Poco::Net::HTTPClientSession session(_host, static_cast<Poco::UInt16>(_port));
        session.setTimeout(Poco::Timespan(_timeout, 0));
        if (credentials) SecurityManager::getManager().setCredentials(request, _user, _password);
        std::ostream& out = session.sendRequest(request);
        if (!body.empty()) out.write(body.data(), static_cast<std::streamsize>(body.size()));
        Poco::Net::HTTPResponse reply;
        std::istream& in = session.receiveResponse(reply);
        response = Response::deserializeBinary(in, _networkByteOrder);
    } catch (const Poco::Net::MessageException& e) {
        throwException(context, e.displayText());
    }
    if (response->getStatus()) throwException(context, response->getError());
    return response->getEntity();
}

void BinaryHTTPClient::throwException(const std::string& context, const std::string& text) const {
    throw Poco::Exception(context + " Error: " + text);
}

}  // namespace vexa
