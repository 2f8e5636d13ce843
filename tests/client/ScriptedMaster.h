#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Mutex.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <Poco/ThreadPool.h>
#include <Poco/Types.h>

// A stand-in for the master's client port, on 127.0.0.1 and an ephemeral
// port, for the client library's tests. It records every request (method,
// target, headers, body, the peer's port) and answers each with the body set
// and status set by the test (200 unless set), with a Content-Length. It
// reads each body as fast as it comes, or at the pace the test sets.
//
// Thread-safe: the test sets the reply and reads the record while server
// threads answer. The destructor stops the server and joins its threads.
class ScriptedMaster {
public:
    struct Request {
        std::string method;
        std::string target;
        std::string contentType;
        std::string contentLength;  // empty when the header is missing
        std::string authorization;  // empty when the header is missing
        std::string body;
    };

    ScriptedMaster();
    ~ScriptedMaster();
    ScriptedMaster(const ScriptedMaster&) = delete;
    ScriptedMaster& operator=(const ScriptedMaster&) = delete;

    Poco::UInt16 port() const { return _port; }
    void setReply(const std::string& body,
                  Poco::Net::HTTPResponse::HTTPStatus status = Poco::Net::HTTPResponse::HTTP_OK);
    // From now on each body is read piece bytes at a time, with a pause of
    // pauseMs milliseconds after each piece.
    void setReadPace(std::size_t piece, int pauseMs);
    std::vector<Request> requests() const;
    // Connections accepted so far.
    int connections() const { return _server->totalConnections(); }

private:
    class Handler;
    class Factory;
    friend class Handler;
    void record(const Request& request);
    std::string reply(Poco::Net::HTTPResponse::HTTPStatus& status) const;
    // The pace set; a piece of 0 reads as fast as bytes come.
    void pace(std::size_t& piece, int& pauseMs) const;

    mutable Poco::FastMutex _mutex;  // guards the five fields below
    std::string _reply;
    Poco::Net::HTTPResponse::HTTPStatus _status = Poco::Net::HTTPResponse::HTTP_OK;
    std::vector<Request> _requests;
    std::size_t _piece = 0;
    int _pauseMs = 0;
    Poco::ThreadPool _pool;
    std::unique_ptr<Poco::Net::HTTPServer> _server;
    Poco::UInt16 _port;
};

// A listening socket that answers every connection with fixed bytes after
// the request head, without reading any body unless asked to: for replies
// that are no HTTP at all, cut replies, and a master that refuses a request
// early. It then closes the connection (unread body bytes make that a reset),
// holds it open without a further byte until the replier is destroyed (a
// reply that stalls), or resets it once the client has had time to read the
// bytes (a master that dies midway). It notes when it last took bytes of a
// request.
class RawReplier {
public:
    enum class After { Close, Hold, Reset };
    // What it reads of each request before answering: the head alone, or
    // also the body its Content-Length declares (so that a close is a close).
    enum class Reads { Head, WholeRequest };

    explicit RawReplier(const std::string& bytes, After after = After::Close, Reads reads = Reads::Head);
    ~RawReplier();
    RawReplier(const RawReplier&) = delete;
    RawReplier& operator=(const RawReplier&) = delete;

    Poco::UInt16 port() const { return _port; }
    // When it last read bytes of a request; the epoch before the first.
    std::chrono::steady_clock::time_point lastTaken() const;

private:
    void run();
    void taken();

    const std::string _bytes;
    const After _after;
    const Reads _reads;
    Poco::Net::ServerSocket _socket;
    std::vector<Poco::Net::StreamSocket> _held;  // only the replier's thread
    Poco::UInt16 _port;
    Poco::Thread _thread;
    std::atomic<bool> _stop{false};  // set before the thread is joined
    std::atomic<std::chrono::steady_clock::rep> _lastTaken{0};
};

// A socket that listens but never accepts: connecting succeeds (the kernel
// queues the connection) and no reply ever comes.
class SilentListener {
public:
    SilentListener();
    Poco::UInt16 port() const { return _port; }

private:
    Poco::Net::ServerSocket _socket;
    Poco::UInt16 _port;
};
