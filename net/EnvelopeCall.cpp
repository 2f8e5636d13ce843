/*
 * Runs one HTTP exchange per send. A DeadlineSocketImpl carries the session, with the whole
 * time-out as its budget. The request gets a Content-Length when there is a body and basic
 * credentials when they are set. The reply body is then decoded as a Response envelope, and a
 * network failure hidden behind a short read is rethrown in place of the codec's error.
 */
#include "net/EnvelopeCall.h"

#include <algorithm>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>

#include "net/DeadlineSocketImpl.h"

namespace vexa_server {

EnvelopeCall::EnvelopeCall(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder)
    : EnvelopeCall(host, port, timeoutSeconds, networkByteOrder, Credentials()) {}

EnvelopeCall::EnvelopeCall(const std::string& host, int port, int timeoutSeconds, bool networkByteOrder,
                           const Credentials& credentials)
    : _host(host),
      _port(port),
      _timeout(std::max(1, timeoutSeconds)),
      _networkByteOrder(networkByteOrder),
      _credentials(credentials) {}

int EnvelopeCall::requirePort(int port, const std::string& text) {
    // For example, port 0 or 70000 throws the caller's text followed by the number, while 65535 is
    // returned unchanged.
    if (port < 1 || port > 65535) throw Poco::Exception(text + std::to_string(port));
    return port;
}

std::shared_ptr<Response> EnvelopeCall::send(const std::string& method, const std::string& path,
                                             const std::string* body) const {
    // The session's per-wait time-out gets the same span, and the socket shortens each wait
    // further to what remains. With a time-out of 3 s, connecting, sending and reading the whole
    // reply must all finish within 3 s.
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
    if (_credentials.basic) {
        Poco::Net::HTTPBasicCredentials(_credentials.username, _credentials.password).authenticate(request);
    }
    std::ostream& out = session.sendRequest(request);
    // An empty body sends only the headers, with Content-Length 0. The flush pushes the bytes out
    // before the reply is awaited, and the session's recorded network failure is rethrown so that
    // a broken send is not reported later as a bad reply.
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
        // Reached when the session recorded no network failure: the codec's own exception goes to
        // the caller as it was.
        throw;
    }
}

}  // namespace vexa_server
