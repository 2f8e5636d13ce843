#include "master/MasterHTTPClient.h"

#include <algorithm>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/StreamSocketImpl.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

namespace vexa_server {

namespace {

const std::string UPLOAD_TASK_LIST_BINARY_PATH = "/binary/upload_task_list";
const std::string DEVICE_BINARY_PATH = "/binary/device";
const std::string CLEAR_MODULE_BINARY_PATH = "/binary/clear_module";
const std::string SYSTEM_INFO_BINARY_PATH = "/binary/system_info";

// A stream socket whose every wait (connect, each send, each receive) is
// bounded by what is left of one overall budget. Per-wait time-outs alone
// would let a peer that trickles one byte per wait hold a call for ever.
class DeadlineSocketImpl : public Poco::Net::StreamSocketImpl {
public:
    explicit DeadlineSocketImpl(const Poco::Timespan& budget) : _budget(budget) {}

    using Poco::Net::StreamSocketImpl::connect;
    using Poco::Net::StreamSocketImpl::receiveBytes;
    using Poco::Net::StreamSocketImpl::sendBytes;

    void connect(const Poco::Net::SocketAddress& address) override { connect(address, remaining()); }

    void connect(const Poco::Net::SocketAddress& address, const Poco::Timespan& timeout) override {
        Poco::Net::StreamSocketImpl::connect(address, std::min(timeout, remaining()));
    }

    int sendBytes(const void* buffer, int length, int flags) override {
        const char* p = static_cast<const char*>(buffer);
        int left = length;
        while (left > 0) {
            Poco::Net::SocketImpl::setSendTimeout(remaining());
            const int n = Poco::Net::SocketImpl::sendBytes(p, left, flags);
            if (n <= 0) return length - left;
            p += n;
            left -= n;
        }
        return length;
    }

    int receiveBytes(void* buffer, int length, int flags) override {
        Poco::Net::SocketImpl::setReceiveTimeout(remaining());
        return Poco::Net::SocketImpl::receiveBytes(buffer, length, flags);
    }

protected:
    ~DeadlineSocketImpl() override = default;

private:
    Poco::Timespan remaining() const {
        const Poco::Timespan left = _budget - Poco::Timespan(_start.elapsed());
        // A zero socket time-out means no limit, so the end is reported here.
        if (left.totalMicroseconds() <= 0) throw Poco::TimeoutException();
        return left;
    }

    const Poco::Timestamp _start;
    const Poco::Timespan _budget;
};

}  // namespace

MasterHTTPClient::MasterHTTPClient(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder)
    : _host(host), _port(port), _timeout(std::max(1, timeoutSeconds)), _networkByteOrder(networkByteOrder) {
    if (port < 1 || port > 65535) {
        throw Poco::Exception("Failed create master HTTP client. Incorrect engine port: " + std::to_string(port));
    }
}

std::shared_ptr<Response> MasterHTTPClient::call(const std::string& method, const std::string& path,
                                                 const std::string* body) {
    const Poco::Timespan budget(_timeout, 0);
    Poco::Net::HTTPClientSession session(Poco::Net::StreamSocket(new DeadlineSocketImpl(budget)));
    session.setHost(_host);
    session.setPort(static_cast<Poco::UInt16>(_port));
    session.setTimeout(budget);

    Poco::Net::HTTPRequest request(method, path, Poco::Net::HTTPMessage::HTTP_1_1);
    if (body) {
        request.setContentType("application/octet-stream");
        request.setContentLength(static_cast<std::streamsize>(body->size()));
    }
    std::ostream& out = session.sendRequest(request);
    if (body && !body->empty()) {
        out.write(body->data(), static_cast<std::streamsize>(body->size()));
        out.flush();
        if (session.networkException()) session.networkException()->rethrow();
    }

    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    try {
        return Response::deserializeBinary(in, _networkByteOrder);
    } catch (const Poco::Exception&) {
        // The body stream turns a socket failure into a short read; the
        // session kept the real cause (a time-out, a reset) for us.
        if (session.networkException()) session.networkException()->rethrow();
        throw;
    }
}

void MasterHTTPClient::uploadTaskList(const std::shared_ptr<TaskList>& taskList) {
    if (!taskList) throw Poco::Exception("Failed to upload task list request. Error: Task list is empty");
    std::ostringstream body;
    taskList->serializeBinary(body, _networkByteOrder);
    const std::string bytes = body.str();
    auto reply = call(Poco::Net::HTTPRequest::HTTP_POST, UPLOAD_TASK_LIST_BINARY_PATH, &bytes);
    if (reply->getStatus()) throw Poco::Exception("Failed to upload task list request. Error: " + reply->getError());
}

std::shared_ptr<Device> MasterHTTPClient::getEngineDevice() {
    auto reply = call(Poco::Net::HTTPRequest::HTTP_GET, DEVICE_BINARY_PATH, nullptr);
    if (reply->getStatus()) throw Poco::Exception("Failed to get engine device request. Error: " + reply->getError());
    return std::dynamic_pointer_cast<Device>(reply->getEntity());
}

void MasterHTTPClient::cleanModule() {
    const std::string empty;
    auto reply = call(Poco::Net::HTTPRequest::HTTP_POST, CLEAR_MODULE_BINARY_PATH, &empty);
    if (reply->getStatus()) throw Poco::Exception("Failed clean module request. Error: " + reply->getError());
}

std::shared_ptr<EngineSystemInfo> MasterHTTPClient::getEngineSystemInfo() {
    auto reply = call(Poco::Net::HTTPRequest::HTTP_GET, SYSTEM_INFO_BINARY_PATH, nullptr);
    if (reply->getStatus()) {
        throw Poco::Exception("Failed to get engine system information request. Error: " + reply->getError());
    }
    return std::dynamic_pointer_cast<EngineSystemInfo>(reply->getEntity());
}

}  // namespace vexa_server
