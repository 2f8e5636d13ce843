#pragma once

#include <memory>
#include <string>

#include "model/Namespace.h"

#ifndef VEXA_CLIENT_BUILD
#error "The client library's headers need VEXA_CLIENT_BUILD: link the client library's target"
#endif

#include "model/DeviceList.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"

namespace Poco {
namespace Net {
class HTTPRequest;
}  // namespace Net
}  // namespace Poco

namespace vexa {

// The paths of the master's binary client API. Character arrays, made at
// compile time, so that calls made while an application's own globals are
// being made find them.
inline constexpr char DEVICE_LIST_BINARY_PATH[] = "/binary/device_list";
inline constexpr char MODULE_LIST_BINARY_PATH[] = "/binary/module_list";
inline constexpr char KERNEL_LIST_BINARY_PATH[] = "/binary/kernel_list";
inline constexpr char KERNEL_BY_NAME_BINARY_PATH[] = "/binary/kernel";
inline constexpr char RUN_JOB_BINARY_PATH[] = "/binary/run_job";
inline constexpr char RUN_JOB_ASYNC_BINARY_PATH[] = "/binary/run_job_async";
inline constexpr char GET_JOB_RESULT_BINARY_PATH[] = "/binary/job_result";
inline constexpr char GET_JOB_STATUS_BINARY_PATH[] = "/binary/job_status";
inline constexpr char UPLOAD_MODULE_BINARY_PATH[] = "/binary/upload_module";
inline constexpr char UPLOAD_KERNEL_LIST_BINARY_PATH[] = "/binary/upload_kernel_list";
inline constexpr char REMOVE_MODULE_BINARY_PATH[] = "/binary/remove_module";
inline constexpr char REMOVE_KERNEL_LIST_BINARY_PATH[] = "/binary/remove_kernel_list";
inline constexpr char REMOVE_KERNEL_BINARY_PATH[] = "/binary/remove_kernel";

// The transport to the master's client port. Each call checks its arguments,
// opens a new HTTP/1.1 connection, sends one request to one path under
// "/binary/", reads the reply envelope and returns the entity it carries.
// Nothing is kept between calls, and no call changes the object, so several
// threads may call one object at once.
//
// Failures:
// - a failed check throws Poco::Exception (code 0) before anything is sent;
//   so does a port outside 1..65535;
// - an envelope with its error flag set throws Poco::Exception "<context>
//   Error: <message>", whatever the reply's status, where context is the
//   call's own text ("Failed load kernel list" and so on); a reply whose
//   status is not 200 and that carries no such envelope throws
//   Poco::Exception "<context> Error: HTTP status <code> <reason>" (it is
//   never a success), and a reply that is no well-formed HTTP response (a
//   status line without an "HTTP/" version, a status that is no number, a
//   Content-Length that is no plain decimal number, a chunk size that is no
//   hexadecimal number of at most 64 bits) "<context> Error: <display
//   text>". Interim replies (1xx but 101) are read and skipped: the final
//   reply counts; 101 fails as a status that is not 200;
// - a master that stops taking the request (it refused it early and closed:
//   a broken pipe, a reset) is still heard: the reply it sent is read and an
//   error envelope reported as above. When no error envelope can be read
//   (whatever the status), the send's failure stands as Poco::IOException
//   "<context> Error: <its display text>". A master that takes no byte of
//   the request for a whole time-out (it neither reads nor closes) ends the
//   call at once with Poco::TimeoutException "<context> Error: Timeout"; one
//   that keeps taking bytes, however slowly, is waited for;
// - a reply that stops arriving, before its head or midway through its
//   body, fails with its network cause, not with the codec's text for the
//   bytes that never came: Poco::TimeoutException "<context> Error: Timeout"
//   when a wait for reply bytes runs out (a wait that the master spends
//   still taking request bytes does not count), Poco::IOException "<context>
//   Error: Connection closed before the reply ended" when the master closes
//   the connection before the head or the declared (or chunked) body ended,
//   and Poco::IOException "<context> Error: <display text>" for a reset or
//   another failed receive;
// - every other exception passes unchanged: a connection that cannot be made
//   (refused, or Poco::TimeoutException), a codec error for a body that
//   arrived whole (its declared length, or up to the close when none is
//   declared) but is no envelope.
// A successful reply without an entity, or with one of another class, gives
// an empty pointer.
//
// The byte-order flag must equal the master's "communication.network.byte.order"
// setting: nothing on the wire tells the order.
class BinaryHTTPClient {
public:
    // Copies the values; checks nothing and does not connect. timeout, in
    // seconds, bounds connecting, each wait for the master to take request
    // bytes and each wait for reply bytes.
    BinaryHTTPClient(const std::string& host, int port, const std::string& user, const std::string& password,
                     bool networkByteOrder, int timeout);
    ~BinaryHTTPClient();

    std::shared_ptr<DeviceList> getDeviceList();
    std::shared_ptr<ModuleList> getModuleList();
    std::shared_ptr<KernelList> getKernelList(const std::string& moduleName, const std::string& moduleVersion,
                                              int moduleType);
    std::shared_ptr<Kernel> getKernel(const std::string& moduleName, const std::string& moduleVersion,
                                      int moduleType, const std::string& kernelName);
    // Holds the connection until the master has finished the whole job: the
    // time-out must cover the job's run time.
    std::shared_ptr<JobResult> runJob(std::shared_ptr<Job>& job);
    std::shared_ptr<JobStatus> runJobAsync(std::shared_ptr<Job>& job);
    std::shared_ptr<JobResult> getJobResult(const std::string& uuid);
    std::shared_ptr<JobStatus> getJobStatus(const std::string& uuid);

    // The calls below send the user's credentials.
    void uploadKernelList(const std::shared_ptr<KernelList>& kernelList);
    void removeKernelList(const std::shared_ptr<KernelList>& kernelList);
    void removeKernel(const std::shared_ptr<Kernel>& kernel);
    void removeModule(const std::string& moduleName, const std::string& moduleVersion, int moduleType);
    void removeModule(const std::shared_ptr<Module>& module);
    // Sends the module, then the file at path with its bytes; the second
    // form records the compute capability (major, minor) the file was built
    // for, the first leaves both 0.
    void uploadModule(const std::shared_ptr<Module>& module, const std::string& path);
    void uploadModule(const std::shared_ptr<Module>& module, const std::string& path, int major, int minor);

    BinaryHTTPClient(const BinaryHTTPClient&) = delete;
    BinaryHTTPClient& operator=(const BinaryHTTPClient&) = delete;

private:
    // One exchange: request (a GET with its query already set, or a POST)
    // with body as its content, credentials when asked, and the envelope
    // read from the reply. Envelope errors and malformed replies become
    // throwException(context, ...).
    std::shared_ptr<Entity> exchange(Poco::Net::HTTPRequest& request, const std::string& body, bool credentials,
                                     const std::string& context);
    std::shared_ptr<Entity> get(const std::string& path, const std::string& context);
    std::shared_ptr<Entity> getWithModule(const std::string& path, const std::string& moduleName,
                                          const std::string& moduleVersion, int moduleType,
                                          const std::string* kernelName, bool credentials,
                                          const std::string& context);
    std::shared_ptr<Entity> post(const std::string& path, const std::string& body, bool credentials,
                                 const std::string& context);
    std::string bodyOf(Entity& entity) const;
    void sendModule(Module& module, ModuleFile& file);

    [[noreturn]] void throwException(const std::string& context, const std::string& text) const;

    const std::string _host;
    const int _port;
    const int _timeout;
    const bool _networkByteOrder;
    const std::string _user;
    const std::string _password;
};

}  // namespace vexa
