/*
 * Runs the loopback test servers and a listener for the client library's tests. ScriptedMaster
 * wraps a Poco HTTPServer whose Factory makes one Handler per request. Each Handler reads the pace
 * under the master's mutex, reads the body, records the request and answers with the reply and
 * status set under that same mutex, so the test thread and the server threads meet only through
 * the locked accessors. RawReplier runs its own accept loop on a thread: it reads a request head
 * (and, if asked, the declared body), sends fixed bytes, then closes, holds or resets the
 * connection. SilentListener only binds and listens.
 */
#include "ScriptedMaster.h"

#include <algorithm>
#include <cctype>
#include <sstream>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>

namespace {

// Binding to port 0 lets the kernel pick a free ephemeral port, which callers then read back from
// the socket's address. The backlog of 16 is how many connects can queue unaccepted, and it is
// what lets a connect to SilentListener succeed.
Poco::Net::ServerSocket loopbackSocket() {
    Poco::Net::ServerSocket socket;
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, false);
    socket.listen(16);
    return socket;
}

// The Content-Length a request head declares; 0 when it declares none.
std::size_t declaredLength(const std::string& head) {
    // The leading CRLF anchors the match to the start of a header line, so a header such as
    // X-Content-Length cannot match.
    const std::string name = "\r\ncontent-length:";
    std::string lower = head;
    // Lowercases a copy so the name matches in any case; offsets in lower and head agree because
    // tolower maps one byte to one byte.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find(name);
    // stoul skips the spaces after the colon and stops at the CRLF; for example
    // "...\r\nContent-Length: 12\r\n" gives 12. A value that is not a number throws
    // std::invalid_argument.
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + name.size()));
}

}  // namespace

// Holds only a reference to the master, so the master must outlive every handler; the destructor's
// stopAll ensures this.
class ScriptedMaster::Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(ScriptedMaster& master) : _master(master) {}

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        Request seen;
        seen.method = request.getMethod();
        seen.target = request.getURI();
        seen.contentType = request.get("Content-Type", "");
        // Raw header strings are kept, so a missing header records as empty and any other value as
        // sent.
        seen.contentLength = request.get("Content-Length", "");
        seen.authorization = request.get("Authorization", "");
        std::size_t piece = 0;
        int pauseMs = 0;
        // The pace is read once per request, so a setReadPace call during a body applies only from
        // the next request.
        _master.pace(piece, pauseMs);
        if (piece == 0) {
            std::ostringstream body;
            Poco::StreamCopier::copyStream(request.stream(), body);
            seen.body = body.str();
        } else {
            std::string buffer(piece, '\0');
            // Loops while a full piece was read, or while a short last read still got bytes. For
            // example, a 10-byte body with piece 4 appends 4, 4 and then 2 bytes, sleeping pauseMs
            // after each, and stops when a read gets nothing.
            while (request.stream().read(&buffer[0], static_cast<std::streamsize>(piece)) ||
                   request.stream().gcount() > 0) {
                seen.body.append(buffer, 0, static_cast<std::size_t>(request.stream().gcount()));
                Poco::Thread::sleep(pauseMs);
            }
        }
        // Recorded before the reply is sent, so once the client has its answer, requests() already
        // includes this request.
        _master.record(seen);
        Poco::Net::HTTPResponse::HTTPStatus status = Poco::Net::HTTPResponse::HTTP_OK;
        // Body and status come from one locked call, so a concurrent setReply cannot pair one
        // call's body with another's status.
        const std::string reply = _master.reply(status);
        response.setStatusAndReason(status);
        response.setContentType("application/octet-stream");
        // The declared length always matches the reply, including 0 for an empty one.
        response.setContentLength(static_cast<std::streamsize>(reply.size()));
        response.send().write(reply.data(), static_cast<std::streamsize>(reply.size()));
    }

private:
    ScriptedMaster& _master;
};

class ScriptedMaster::Factory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit Factory(ScriptedMaster& master) : _master(master) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(_master);
    }

private:
    ScriptedMaster& _master;
};

// The pool runs 2 to 8 threads for the server's connections. The server takes ownership of the
// factory and the params.
ScriptedMaster::ScriptedMaster() : _pool(2, 8) {
    Poco::Net::ServerSocket socket = loopbackSocket();
    // The port is read from the bound socket before the socket is handed to the server.
    _port = socket.address().port();
    _server.reset(new Poco::Net::HTTPServer(new Factory(*this), _pool, socket, new Poco::Net::HTTPServerParams));
    _server->start();
}

ScriptedMaster::~ScriptedMaster() {
    // stopAll(true) also aborts open connections, so no handler still uses this object when the
    // pool is joined and the fields go away.
    _server->stopAll(true);
    _pool.joinAll();
}

void ScriptedMaster::setReply(const std::string& body, Poco::Net::HTTPResponse::HTTPStatus status) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _reply = body;
    _status = status;
}

void ScriptedMaster::setReadPace(std::size_t piece, int pauseMs) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _piece = piece;
    _pauseMs = pauseMs;
}

void ScriptedMaster::pace(std::size_t& piece, int& pauseMs) const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    piece = _piece;
    pauseMs = _pauseMs;
}

std::vector<ScriptedMaster::Request> ScriptedMaster::requests() const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    return _requests;
}

void ScriptedMaster::record(const Request& request) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    _requests.push_back(request);
}

std::string ScriptedMaster::reply(Poco::Net::HTTPResponse::HTTPStatus& status) const {
    Poco::FastMutex::ScopedLock lock(_mutex);
    status = _status;
    return _reply;
}

RawReplier::RawReplier(const std::string& bytes, After after, Reads reads)
    : _bytes(bytes), _after(after), _reads(reads), _socket(loopbackSocket()) {
    _port = _socket.address().port();
    _thread.startFunc([this] { run(); });
}

RawReplier::~RawReplier() {
    // The loop polls in 100 ms steps, so join returns soon after the flag is set. A connection in
    // the middle of a read is bounded by its 5 s receive timeout.
    _stop = true;
    _thread.join();
}

std::chrono::steady_clock::time_point RawReplier::lastTaken() const {
    // The stored count is ticks since the steady clock's epoch; its initial 0 gives the epoch
    // itself.
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(_lastTaken.load()));
}

// Stored as a raw tick count so that an atomic can share it with the test thread.
void RawReplier::taken() { _lastTaken = std::chrono::steady_clock::now().time_since_epoch().count(); }

void RawReplier::run() {
    // Polls, so that the destructor's flag is seen within a fraction of a second.
    while (!_stop) {
        // Accept is skipped when no connection is pending, which is what lets the stop flag be
        // checked every 100 ms.
        if (!_socket.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ)) continue;
        Poco::Net::StreamSocket connection = _socket.acceptConnection();
        // A stalled client makes receiveBytes throw after 5 s; the throw lands in the catch and
        // the loop goes on.
        connection.setReceiveTimeout(Poco::Timespan(5, 0));
        std::string head;
        char buffer[1024];
        try {
            // Reads until the blank line that ends the head. The last read may carry body bytes
            // past that line, and these count toward the body below.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = connection.receiveBytes(buffer, sizeof buffer);
                // A peer that closes ends the read even when the head is incomplete.
                if (n <= 0) break;
                taken();
                head.append(buffer, static_cast<std::size_t>(n));
            }
            if (_reads == Reads::WholeRequest) {
                const std::size_t end = head.find("\r\n\r\n") + 4;
                std::size_t left = declaredLength(head.substr(0, end));
                // Subtracts the body bytes already read along with the head, clamped so surplus
                // bytes cannot underflow. For example, Content-Length 100 with 30 bytes past the
                // head leaves 70.
                left -= std::min(left, head.size() - end);
                while (left > 0) {
                    // Never asks for more than is left, so no byte beyond the declared body is
                    // consumed.
                    const int n = connection.receiveBytes(buffer, static_cast<int>(std::min(left, sizeof buffer)));
                    if (n <= 0) break;
                    taken();
                    left -= static_cast<std::size_t>(n);
                }
            }
            connection.sendBytes(_bytes.data(), static_cast<int>(_bytes.size()));
            if (_after == After::Hold) {
                // Held sockets send nothing more and stay open until run() ends.
                _held.push_back(connection);
                continue;
            }
            if (_after == After::Reset) {
                // Closing with a zero linger time sends a reset, not a FIN.
                Poco::Thread::sleep(200);
                connection.setLinger(true, 0);
            } else {
                // Sends a FIN but keeps the socket open until the close below.
                connection.shutdownSend();
            }
        } catch (const Poco::Exception&) {
            // A client that went away is no failure of this fixture.
        }
        // Reached after Close, after Reset and after an exception; held connections skip it
        // through continue.
        connection.close();
    }
    // Held connections are closed only after the stop flag has ended the loop.
    for (auto& held : _held) held.close();
}

// The header declares _socket before _port, so the socket is bound before its port is read.
SilentListener::SilentListener() : _socket(loopbackSocket()), _port(_socket.address().port()) {}
