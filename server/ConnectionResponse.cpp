/*
 * Writes a reply's head and body to the session, choosing the body stream from the request method,
 * the status and the head's framing. send() or sendBuffer() may run once, guarded by _sent. end()
 * then drops the stream so it flushes, and reads the socket's record of a failed send.
 */
#include "server/ConnectionResponse.h"

#include <Poco/CountingStream.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPChunkedStream.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPHeaderStream.h>
#include <Poco/Net/HTTPStream.h>

#include "server/BoundedSocketImpl.h"

namespace vexa_server {

ConnectionResponse::ConnectionResponse(Poco::Net::HTTPServerSession& session, bool headOnly)
    : _session(session), _headOnly(headOnly) {}

ConnectionResponse::~ConnectionResponse() = default;

void ConnectionResponse::sendContinue() {
    Poco::Net::HTTPHeaderOutputStream out(_session);
    out << getVersion() << " 100 Continue\r\n\r\n";
}

std::ostream& ConnectionResponse::send() {
    checkUnsent();
    const HTTPStatus status = getStatus();
    // Covers HEAD replies and statuses with no body (1xx, 204, 304). The head is written into a
    // counting stream to learn its size, then written again through a fixed-length stream of
    // exactly that size, so bytes a handler writes afterwards are not sent.
    if (_headOnly || status < HTTP_OK || status == HTTP_NO_CONTENT || status == HTTP_NOT_MODIFIED) {
        // The stream takes the head and nothing more.
        Poco::CountingOutputStream head;
        write(head);
        _stream.reset(new Poco::Net::HTTPFixedLengthOutputStream(_session, head.chars()));
        write(*_stream);
    } else if (getChunkedTransferEncoding()) {
        // The head goes out unframed, and the returned stream adds the chunk framing to the body.
        Poco::Net::HTTPHeaderOutputStream head(_session);
        write(head);
        _stream.reset(new Poco::Net::HTTPChunkedOutputStream(_session));
    } else if (hasContentLength()) {
        Poco::CountingOutputStream head;
        write(head);
        // The limit counts head plus body: a 200-byte head with a Content-Length of 1000 gives
        // 1200.
        _stream.reset(new Poco::Net::HTTPFixedLengthOutputStream(_session, getContentLength64() + head.chars()));
        write(*_stream);
    } else {
        // The body ends with the connection.
        _stream.reset(new Poco::Net::HTTPOutputStream(_session));
        // Set before the head is written, so the head itself tells the peer the connection closes,
        // which is the only way it can find the body's end.
        setKeepAlive(false);
        write(*_stream);
    }
    _sent = true;
    return *_stream;
}

void ConnectionResponse::sendBuffer(const void* buffer, std::size_t length) {
    checkUnsent();
    setContentLength64(static_cast<Poco::Int64>(length));
    // The buffer's length replaces any framing a handler set; for a HEAD request only the head,
    // still stating that length, is sent.
    setChunkedTransferEncoding(false);
    _stream.reset(new Poco::Net::HTTPHeaderOutputStream(_session));
    // Marked before writing, so a write that throws still leaves the reply counted as sent.
    _sent = true;
    write(*_stream);
    if (!_headOnly) _stream->write(static_cast<const char*>(buffer), static_cast<std::streamsize>(length));
}

bool ConnectionResponse::end() {
    if (!_sent) throw Poco::IllegalStateException("The reply has not been sent");
    // The streams send what they hold, and a chunked one its last chunk, as
    // they go; they keep a failure to themselves, which the socket records.
    _stream.reset();
    // Only a BoundedSocketImpl records failed sends; on any other socket end() reports the reply
    // as not fully sent.
    const auto* socket = dynamic_cast<const BoundedSocketImpl*>(_session.socket().impl());
    return socket && !socket->sendFailed();
}

void ConnectionResponse::sendFile(const std::string&, const std::string&) {
    throw Poco::NotImplementedException("Replies do not send files");
}

void ConnectionResponse::redirect(const std::string&, HTTPStatus) {
    throw Poco::NotImplementedException("Replies do not redirect");
}

void ConnectionResponse::requireAuthentication(const std::string&) {
    throw Poco::NotImplementedException("Replies do not ask for credentials");
}

void ConnectionResponse::checkUnsent() const {
    if (_sent) throw Poco::IllegalStateException("The reply has already been sent");
}

}  // namespace vexa_server
