/*
 * Builds the request a handler sees from a head that has already been read. The body stream is
 * chosen from the head's framing, and the head is then copied into the request's own fields.
 */
#include "server/ConnectionRequest.h"

#include <Poco/Net/HTTPChunkedStream.h>
#include <Poco/Net/HTTPFixedLengthStream.h>
#include <Poco/Net/HTTPStream.h>

#include "server/RequestHead.h"

namespace vexa_server {

namespace {

// Checks the framings in order of precedence: chunked wins over a Content-Length. A head with
// neither reads to the connection's end only when RequestHead::bodyRunsToEnd agrees; otherwise the
// body is a fixed length of 0. The caller owns the returned stream.
std::istream* bodyStream(const Poco::Net::HTTPRequest& head, Poco::Net::HTTPSession& session) {
    if (head.getChunkedTransferEncoding()) return new Poco::Net::HTTPChunkedInputStream(session);
    if (head.hasContentLength()) return new Poco::Net::HTTPFixedLengthInputStream(session, head.getContentLength64());
    if (RequestHead::bodyRunsToEnd(head)) return new Poco::Net::HTTPInputStream(session);
    return new Poco::Net::HTTPFixedLengthInputStream(session, 0);
}

}  // namespace

ConnectionRequest::ConnectionRequest(const Poco::Net::HTTPRequest& head, Poco::Net::HTTPServerSession& session,
                                     Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPServerParams::Ptr params)
    : _session(session),
      _response(response),
      _params(params),
      _clientAddress(session.clientAddress()),
      _serverAddress(session.serverAddress()),
      _stream(bodyStream(head, session)) {
    // Runs after every member is set, so method, URI, version and header fields answer from the
    // copied head.
    Poco::Net::HTTPRequest::operator=(head);
}

ConnectionRequest::~ConnectionRequest() = default;

bool ConnectionRequest::secure() const { return _session.socket().secure(); }

}  // namespace vexa_server
