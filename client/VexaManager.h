#pragma once

#include <memory>
#include <string>

#include "client/BinaryHTTPClient.h"

namespace vexa {

// The entry point of the client library: lists and fetches kernels and
// kernel lists, uploads and removes modules, kernel lists and kernels, runs
// jobs and fetches their statuses and results on one master.
//
// Every call makes a BinaryHTTPClient from the stored settings, forwards the
// call with its arguments unchanged and returns what it returns; every
// exception of BinaryHTTPClient reaches the caller unchanged. Nothing is kept
// between calls, so several threads may call one object at once.
class VexaManager {
public:
    // Copies the values; checks nothing and does not connect. Note the order:
    // the time-out in seconds comes before the byte-order flag, the reverse
    // of BinaryHTTPClient's constructor.
    VexaManager(const std::string& host, int port, const std::string& user, const std::string& password,
                int timeout, bool networkByteOrder);
    ~VexaManager();

    std::shared_ptr<DeviceList> getDeviceList();
    std::shared_ptr<ModuleList> getModuleList();
    std::shared_ptr<KernelList> getKernelList(const std::string& moduleName, const std::string& moduleVersion,
                                              int moduleType);
    std::shared_ptr<Kernel> getKernel(const std::string& moduleName, const std::string& moduleVersion,
                                      int moduleType, const std::string& kernelName);
    std::shared_ptr<JobResult> runJob(std::shared_ptr<Job>& job);
    std::shared_ptr<JobStatus> runJobAsync(std::shared_ptr<Job>& job);
    std::shared_ptr<JobResult> getJobResult(const std::string& uuid);
    std::shared_ptr<JobStatus> getJobStatus(const std::string& uuid);
    void uploadKernelList(const std::shared_ptr<KernelList>& kernelList);
    void removeKernelList(const std::shared_ptr<KernelList>& kernelList);
    void removeKernel(const std::shared_ptr<Kernel>& kernel);
    void removeModule(const std::string& moduleName, const std::string& moduleVersion, int moduleType);
    void removeModule(const std::shared_ptr<Module>& module);
    void uploadModule(const std::shared_ptr<Module>& module, const std::string& path);
    void uploadModule(const std::shared_ptr<Module>& module, const std::string& path, int major, int minor);

private:
    BinaryHTTPClient transport() const;

    const std::string _host;
    const int _port;
    const int _timeout;
    const bool _networkByteOrder;
    const std::string _user;
    const std::string _password;
};

}  // namespace vexa
