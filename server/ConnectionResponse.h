#pragma once

#include <memory>
#include <ostream>
#include <string>

#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/HTTPServerSession.h>

namespace vexa_server {

// The reply to one request of an HttpConnection, written to its session:
// the head as set, then a body framed by the head (chunks, a Content-Length,
// or the connection's end when it says neither). A reply to a HEAD request,
// and one whose status allows no body, carries only its head.
//
// Borrows the session, which outlives it. The body stream that send()
// returns is flushed, and a chunked body ended, by end() or when the reply is
// destroyed. Not thread-safe: used by the connection's thread alone.
class ConnectionResponse : public Poco::Net::HTTPServerResponse {
public:
    ConnectionResponse(Poco::Net::HTTPServerSession& session, bool headOnly);
    ~ConnectionResponse() override;

    // Tells the client to send the body it holds back: "100 Continue" in the
    // reply's version.
    void sendContinue() override;
    // Throws Poco::IllegalStateException when the reply has been sent.
    std::ostream& send() override;
    // Sends the head with a Content-Length of length, then the buffer.
    void sendBuffer(const void* buffer, std::size_t length) override;
    bool sent() const override { return _sent; }
    // Sends what the body stream still holds and ends the body (a chunked
    // one with its last chunk); the stream that send() returned is gone then
    // and the reply sends nothing more. True when the whole reply has gone
    // out, false when a send of the connection failed or ran out of time
    // first. Throws Poco::IllegalStateException before the reply is sent.
    bool end();

    // No handler of the program sends files, redirects or asks for
    // credentials this way: each throws Poco::NotImplementedException.
    void sendFile(const std::string& path, const std::string& mediaType) override;
    void redirect(const std::string& uri, HTTPStatus status = HTTP_FOUND) override;
    void requireAuthentication(const std::string& realm) override;

private:
    void checkUnsent() const;

    Poco::Net::HTTPServerSession& _session;
    const bool _headOnly;
    bool _sent = false;
    std::unique_ptr<std::ostream> _stream;
};

}  // namespace vexa_server
