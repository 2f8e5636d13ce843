#include "client/BinaryHTTPClient.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <istream>
#include <memory>
#include <streambuf>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "client/SecurityManager.h"
#include "model/ModuleFile.h"
#include "model/Response.h"
#include "model/SerializedForm.h"
#include "net/ProgressSocketImpl.h"

namespace vexa {

namespace {

constexpr char kDeviceListContext[] = "Failed load device list";
constexpr char kModuleListContext[] = "Failed load module list";
constexpr char kKernelListContext[] = "Failed load kernel list";
constexpr char kKernelContext[] = "Failed load kernel";
constexpr char kRunJobContext[] = "Failed run job";
constexpr char kRunJobAsyncContext[] = "Failed run job async";
constexpr char kJobResultContext[] = "Failed load job results";
constexpr char kJobStatusContext[] = "Failed load job status";
constexpr char kUploadKernelListContext[] = "Failed upload kernel list";
constexpr char kRemoveKernelListContext[] = "Failed remove kernel list";
constexpr char kRemoveKernelContext[] = "Failed remove kernel";
constexpr char kRemoveModuleContext[] = "Failed remove module";
constexpr char kUploadModuleContext[] = "Failed upload module";

// The cause given for a reply that the master ended by closing the connection
// while its head or the body it declared was still coming.
constexpr char kClosedEarly[] = "Connection closed before the reply ended";

// A call's socket. Its waits end only when the master makes no progress for a
// whole time-out (see ProgressSocketImpl): a send fails with
// Poco::TimeoutException once the master has taken no byte for that long, and
// a wait for reply bytes goes on while the master still takes request bytes
// queued before it (it answers only once it has read them all). It also notes
// a receive that found the connection closed, so that a reply cut by a close
// is told from one that arrived whole but is no envelope.
class CallSocketImpl : public ProgressSocketImpl {
public:
    // timeout: the bound of every wait; 0 waits without limit, less than 0
    // not at all.
    explicit CallSocketImpl(const Poco::Timespan& timeout) : ProgressSocketImpl(timeout, ""), _timeout(timeout) {}

    bool peerClosed() const { return _peerClosed; }

    using ProgressSocketImpl::receiveBytes;

    int receiveBytes(void* buffer, int length, int flags) override {
        // Readable also once the master closed: the receive returns at once.
        if (!awaitPeer(_timeout, SELECT_READ)) throw Poco::TimeoutException();
        const int n = Poco::Net::StreamSocketImpl::receiveBytes(buffer, length, flags);
        if (n == 0 && length > 0) _peerClosed = true;
        return n;
    }

protected:
    ~CallSocketImpl() override = default;

private:
    const Poco::Timespan _timeout;
    bool _peerClosed = false;
};

// Whether a status is that of an interim reply, which a final one follows. 101
// is not: after it the connection speaks another protocol, and no final reply
// comes.
bool isInterim(int status) {
    return status >= 100 && status < 200 && status != Poco::Net::HTTPResponse::HTTP_SWITCHING_PROTOCOLS;
}

// Refuses what POCO takes from a reply head although it frames no reply: a
// version that is not "HTTP/" digit "." digit, and a Content-Length that is
// no plain decimal number (POCO reads an empty one as none, a negative one as
// a body of no bytes).
void checkHead(const Poco::Net::HTTPResponse& reply) {
    const std::string& version = reply.getVersion();
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || !isDigit(version[5]) || version[6] != '.' ||
        !isDigit(version[7])) {
        throw Poco::Net::MessageException("Invalid HTTP version string");
    }
    if (!reply.has(Poco::Net::HTTPMessage::CONTENT_LENGTH)) return;
    const std::string& length = reply.get(Poco::Net::HTTPMessage::CONTENT_LENGTH);
    if (length.empty() || !std::all_of(length.begin(), length.end(), isDigit)) {
        throw Poco::Net::MessageException("Invalid Content-Length", length);
    }
}

// A session that goes on to the reply when the master stops taking the
// request: a master that refuses a request early (credentials, size) answers
// and closes without reading the rest of the body, and the call must report
// that answer rather than the broken pipe or reset that the rest of the body
// meets. The first such failure is kept; the bytes after it are dropped.
//
// It reads chunked bodies itself: POCO ends one silently at a chunk size that
// is no number, and the codec would then report an empty body.
class RequestSession : public Poco::Net::HTTPClientSession {
public:
    using Poco::Net::HTTPClientSession::HTTPClientSession;

    // What stopped the request, or null when all of it was sent.
    const Poco::Exception* sendFailure() const { return _sendFailure.get(); }

    // Reads the head of the final reply into reply, skipping interim ones,
    // and returns its body. Throws Poco::Net::MessageException for a head
    // that frames no reply, and what receiving throws.
    std::istream& receiveFinal(Poco::Net::HTTPResponse& reply) {
        std::istream* body = &receiveResponse(reply);
        checkHead(reply);
        while (isInterim(reply.getStatus())) {
            body = &receiveResponse(reply);
            checkHead(reply);
        }
        if (!reply.getChunkedTransferEncoding()) return *body;
        _chunks.reset(new ChunkedBody(*this));
        _chunkedBody.reset(new std::istream(_chunks.get()));
        return *_chunkedBody;
    }

    // Why the chunks of the body stopped before the master ended them, or
    // null.
    const Poco::Exception* framingFailure() const { return _chunks ? _chunks->failure() : nullptr; }

protected:
    int write(const char* buffer, std::streamsize length) override {
        if (!_sendFailure) {
            try {
                return Poco::Net::HTTPClientSession::write(buffer, length);
            } catch (const Poco::IOException& e) {
                _sendFailure.reset(e.clone());
                clearException();
            } catch (const Poco::TimeoutException& e) {
                // The call ends at once (see exchange): a master that
                // neither reads nor closes is not waited for a second time.
                _sendFailure.reset(e.clone());
                clearException();
            }
        }
        return static_cast<int>(length);
    }

private:
    // A chunked body, read from the session as the codec asks for bytes. A
    // chunk size is a hexadecimal number of at most 64 bits, then optional
    // white space and extensions after ";". Anything else ends the
    // body, with the failure kept. A close ends it too, without one: the
    // call tells a close by its socket. The trailer after the last chunk is
    // never needed, and not read.
    class ChunkedBody : public std::streambuf {
    public:
        explicit ChunkedBody(RequestSession& session) : _session(session) {}

        const Poco::Exception* failure() const { return _failure.get(); }

    protected:
        int_type underflow() override {
            if (_left == 0 && !nextChunk()) return traits_type::eof();
            const auto wanted = static_cast<std::streamsize>(std::min<std::uint64_t>(_left, sizeof _buffer));
            const int n = _session.read(_buffer, wanted);
            if (n <= 0) return traits_type::eof();
            _left -= static_cast<std::uint64_t>(n);
            setg(_buffer, _buffer, _buffer + n);
            return traits_type::to_int_type(_buffer[0]);
        }

    private:
        static constexpr int kEnd = std::char_traits<char>::eof();
        // Longer size lines are refused; extensions need no more.
        static constexpr std::size_t kMaxSizeLine = 4096;

        // Reads the next chunk's size into _left; false at the last chunk,
        // a close or a malformed size.
        bool nextChunk() {
            if (_last || _failure) return false;
            if (_started) {
                // The line end after the chunk before.
                if (_session.peek() == '\r') _session.get();
                if (_session.peek() == '\n') _session.get();
            }
            _started = true;
            std::string line;
            for (int c = _session.get(); c != '\n'; c = _session.get()) {
                if (c == kEnd) return false;
                if (line.size() == kMaxSizeLine) return refuse(line);
                line += static_cast<char>(c);
            }
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::uint64_t size = 0;
            std::size_t digits = 0;
            for (; digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])); ++digits) {
                if (size >> 60) return refuse(line);
                const char c = line[digits];
                size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            }
            std::size_t rest = digits;
            while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t')) ++rest;
            if (digits == 0 || (rest < line.size() && line[rest] != ';')) return refuse(line);
            if (size == 0) {
                _last = true;
                return false;
            }
            _left = size;
            return true;
        }

        bool refuse(const std::string& line) {
            // Quoted up to its extensions, and cut: the line may be long.
            std::string size = line.substr(0, std::min(line.find(';'), std::size_t(32)));
            _failure.reset(new Poco::Net::MessageException("Invalid chunk size", size));
            return false;
        }

        RequestSession& _session;
        char _buffer[4096];
        std::uint64_t _left = 0;
        bool _started = false;
        bool _last = false;
        std::unique_ptr<Poco::Exception> _failure;
    };

    std::unique_ptr<Poco::Exception> _sendFailure;
    std::unique_ptr<ChunkedBody> _chunks;
    std::unique_ptr<std::istream> _chunkedBody;
};

bool isTimeout(const Poco::Exception& failure) { return dynamic_cast<const Poco::TimeoutException*>(&failure); }

// A network failure with the call's context: a time-out stays a
// Poco::TimeoutException, anything else (a reset, a broken pipe) is a
// Poco::IOException.
[[noreturn]] void throwNetworkFailure(const std::string& context, const Poco::Exception& failure) {
    const std::string text = context + " Error: " + failure.displayText();
    if (isTimeout(failure)) throw Poco::TimeoutException(text, failure.code());
    throw Poco::IOException(text, failure.code());
}

// "HTTP status <code> <reason>" of a reply head.
std::string statusText(const Poco::Net::HTTPResponse& reply) {
    std::string text = "HTTP status " + std::to_string(static_cast<int>(reply.getStatus()));
    if (!reply.getReason().empty()) text += " " + reply.getReason();
    return text;
}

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
    if (kernelName.empty()) throw Poco::Exception(std::string(kKernelContext) + ". Kernel name is empty");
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
        throw Poco::Exception(std::string(kUploadKernelListContext) + ". Kernel list validation error");
    }
    post(UPLOAD_KERNEL_LIST_BINARY_PATH, bodyOf(*kernelList), true, kUploadKernelListContext);
}

void BinaryHTTPClient::removeKernelList(const std::shared_ptr<KernelList>& kernelList) {
    if (!kernelList || !kernelList->validate()) {
        throw Poco::Exception(std::string(kRemoveKernelListContext) + ". Kernel list validation error");
    }
    post(REMOVE_KERNEL_LIST_BINARY_PATH, bodyOf(*kernelList), true, kRemoveKernelListContext);
}

void BinaryHTTPClient::removeKernel(const std::shared_ptr<Kernel>& kernel) {
    if (!kernel || !kernel->validate(false)) {
        throw Poco::Exception(std::string(kRemoveKernelContext) + ". Kernel validation error");
    }
    post(REMOVE_KERNEL_BINARY_PATH, bodyOf(*kernel), true, kRemoveKernelContext);
}

void BinaryHTTPClient::removeModule(const std::string& moduleName, const std::string& moduleVersion,
                                    int moduleType) {
    if (moduleName.empty() || moduleVersion.empty() || !Module::isValidType(moduleType)) {
        throw Poco::Exception(std::string(kRemoveModuleContext) + ". Module validation error");
    }
    // A GET with credentials: the master reads these parameters from the query.
    getWithModule(REMOVE_MODULE_BINARY_PATH, moduleName, moduleVersion, moduleType, nullptr, true,
                  kRemoveModuleContext);
}

void BinaryHTTPClient::removeModule(const std::shared_ptr<Module>& module) {
    if (!module) throw Poco::Exception(std::string(kRemoveModuleContext) + ". Module validation error");
    removeModule(module->getName(), module->getVersion(), module->getType());
}

void BinaryHTTPClient::uploadModule(const std::shared_ptr<Module>& module, const std::string& path) {
    uploadModule(module, path, 0, 0);
}

void BinaryHTTPClient::uploadModule(const std::shared_ptr<Module>& module, const std::string& path, int major,
                                    int minor) {
    if (!module || !module->validate()) throw Poco::Exception(std::string(kUploadModuleContext) + ". Module validation error");
    // An empty path names no file (and would trip POCO's own check).
    if (path.empty() || !Poco::File(path).exists()) {
        throw Poco::Exception(std::string(kUploadModuleContext) + ". Incorrect path: " + path);
    }
    ModuleFile file(path, major, minor);
    try {
        file.loadData();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(std::string(kUploadModuleContext) + ". Error during read file data: " + path +
                              " Exception: " + e.what());
    } catch (...) {
        throw Poco::Exception(std::string(kUploadModuleContext) + ". Exception during read file data");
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
    // The session holds the socket; socket is borrowed for its notes.
    auto* socket = new CallSocketImpl(Poco::Timespan(_timeout, 0));
    RequestSession session{Poco::Net::StreamSocket(socket)};
    session.setHost(_host);
    session.setPort(static_cast<Poco::UInt16>(_port));
    session.setTimeout(Poco::Timespan(_timeout, 0));
    if (credentials) SecurityManager::getManager().setCredentials(request, _user, _password);
    std::ostream& out = session.sendRequest(request);
    if (!body.empty()) out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.flush();
    // A send that stalled for a whole time-out ends the call here, rather
    // than after a wait for a reply the master is not sending.
    const Poco::Exception* stalled = session.sendFailure();
    if (stalled && isTimeout(*stalled)) throwNetworkFailure(context, *stalled);

    Poco::Net::HTTPResponse reply;
    bool headRead = false;
    // A head ends with an empty line, and POCO stops reading there: a close
    // met before that cut the head (POCO takes it as the head's end).
    bool headCut = false;
    std::shared_ptr<Response> response;
    try {
        std::istream& in = session.receiveFinal(reply);
        headRead = true;
        headCut = socket->peerClosed();
        response = Response::deserializeBinary(in, _networkByteOrder);
    } catch (const Poco::Exception& e) {
        // After a failed send only a whole reply counts; anything less
        // leaves the send's own failure as the cause.
        if (session.sendFailure()) throwNetworkFailure(context, *session.sendFailure());
        // The reply's body stream turns a failed receive (a time-out, a
        // reset) into a short read, which the codec would report as a broken
        // body; the session kept the real cause.
        if (session.networkException()) throwNetworkFailure(context, *session.networkException());
        // So it turns a malformed chunk size into an early end.
        if (session.framingFailure()) throwException(context, session.framingFailure()->displayText());
        if (headRead ? headCut : socket->peerClosed()) throw Poco::IOException(context + " Error: " + kClosedEarly);
        // A refusal need not carry an envelope (the master's own 400 has no
        // body): its status says what went wrong.
        if (headRead && reply.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) {
            throwException(context, statusText(reply));
        }
        // A close is the end of a body without a declared length; with one,
        // or chunked, the master went before its reply ended, and the codec's
        // text would name a byte that never came.
        if (socket->peerClosed() && (reply.hasContentLength() || reply.getChunkedTransferEncoding())) {
            throw Poco::IOException(context + " Error: " + kClosedEarly);
        }
        // A head that is no HTTP, or whose status or length is no number; a
        // body in malformed chunks.
        if (!headRead || dynamic_cast<const Poco::Net::MessageException*>(&e)) {
            throwException(context, e.displayText());
        }
        // A body that arrived whole but is no envelope keeps the codec's text.
        throw;
    }
    if (response->getStatus()) throwException(context, response->getError());
    // A success for a request the master did not receive whole cannot be
    // trusted.
    if (session.sendFailure()) throwNetworkFailure(context, *session.sendFailure());
    // Nor one carried by a reply that is no success.
    if (reply.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) throwException(context, statusText(reply));
    return response->getEntity();
}

void BinaryHTTPClient::throwException(const std::string& context, const std::string& text) const {
    throw Poco::Exception(context + " Error: " + text);
}

}  // namespace vexa
