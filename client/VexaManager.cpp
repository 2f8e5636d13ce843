/*
 * Implements the manager as pure delegation: transport() turns the stored settings into a fresh
 * BinaryHTTPClient, and each public method calls the same-named method on it with its arguments
 * unchanged. The client exists only for that one call, so no connection survives between calls.
 * runJobAsync, getJobStatus and getJobResult are linked only by the uuid the caller passes back,
 * each on its own connection.
 */
#include "client/VexaManager.h"

namespace vexa {

VexaManager::VexaManager(const std::string& host, int port, const std::string& user, const std::string& password,
                         int timeout, bool networkByteOrder)
    : _host(host), _port(port), _timeout(timeout), _networkByteOrder(networkByteOrder), _user(user),
      _password(password) {}

VexaManager::~VexaManager() = default;

// Returns a prvalue, so the client, whose copying is deleted, is built straight into the caller's
// expression by C++17's guaranteed elision. It is destroyed when that full expression ends.
BinaryHTTPClient VexaManager::transport() const {
    // The byte-order flag goes before the time-out, as BinaryHTTPClient expects. Swapping them
    // would still compile: a time-out of 60 would become the flag true, and the flag would become
    // a time-out of 0 or 1 second.
    return BinaryHTTPClient(_host, _port, _user, _password, _networkByteOrder, _timeout);
}

std::shared_ptr<DeviceList> VexaManager::getDeviceList() { return transport().getDeviceList(); }

std::shared_ptr<ModuleList> VexaManager::getModuleList() { return transport().getModuleList(); }

std::shared_ptr<KernelList> VexaManager::getKernelList(const std::string& moduleName,
                                                       const std::string& moduleVersion, int moduleType) {
    return transport().getKernelList(moduleName, moduleVersion, moduleType);
}

std::shared_ptr<Kernel> VexaManager::getKernel(const std::string& moduleName, const std::string& moduleVersion,
                                               int moduleType, const std::string& kernelName) {
    return transport().getKernel(moduleName, moduleVersion, moduleType, kernelName);
}

std::shared_ptr<JobResult> VexaManager::runJob(std::shared_ptr<Job>& job) { return transport().runJob(job); }

std::shared_ptr<JobStatus> VexaManager::runJobAsync(std::shared_ptr<Job>& job) {
    return transport().runJobAsync(job);
}

std::shared_ptr<JobResult> VexaManager::getJobResult(const std::string& uuid) {
    return transport().getJobResult(uuid);
}

std::shared_ptr<JobStatus> VexaManager::getJobStatus(const std::string& uuid) {
    return transport().getJobStatus(uuid);
}

void VexaManager::uploadKernelList(const std::shared_ptr<KernelList>& kernelList) {
    transport().uploadKernelList(kernelList);
}

void VexaManager::removeKernelList(const std::shared_ptr<KernelList>& kernelList) {
    transport().removeKernelList(kernelList);
}

void VexaManager::removeKernel(const std::shared_ptr<Kernel>& kernel) { transport().removeKernel(kernel); }

void VexaManager::removeModule(const std::string& moduleName, const std::string& moduleVersion, int moduleType) {
    transport().removeModule(moduleName, moduleVersion, moduleType);
}

void VexaManager::removeModule(const std::shared_ptr<Module>& module) { transport().removeModule(module); }

void VexaManager::uploadModule(const std::shared_ptr<Module>& module, const std::string& path) {
    transport().uploadModule(module, path);
}

void VexaManager::uploadModule(const std::shared_ptr<Module>& module, const std::string& path, int major,
                               int minor) {
    transport().uploadModule(module, path, major, minor);
}

}  // namespace vexa
