#include "server/BaseRequestHandler.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NameValueCollection.h>

#include "master/MasterManager.h"
#include "model/SerializedForm.h"
#include "server/ConnectionResponse.h"
#include "server/RequestAuthenticator.h"
#include "server/RequestBody.h"

namespace vexa_server {

namespace {

// Sends a body built in memory; false when it did not go out whole. A reply
// with a Content-Length has then gone out whole or not; a chunked one ends
// (its last chunk goes out) at once only with endNow, else as the handler
// returns, and says only whether its chunks so far went out: ending every
// reply before the handler's closing line costs clients that poll a job's
// status measurably. HTTP/1.0 peers cannot read chunked bodies, so they get
// a Content-Length instead.
bool sendBody(Poco::Net::HTTPServerResponse& response, const std::string& body, bool chunked, bool endNow) {
    if (response.sent()) throw Poco::IllegalStateException("The reply has already been sent");
    if (chunked && response.getVersion() != Poco::Net::HTTPMessage::HTTP_1_0) {
        response.setChunkedTransferEncoding(true);
    } else {
        response.setChunkedTransferEncoding(false);
        response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    }
    std::ostream& out = response.send();
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
    out.flush();
    if (chunked && !endNow) return out.good();
    // The program's replies are ConnectionResponses; another kind is judged
    // by its stream alone.
    auto* reply = dynamic_cast<ConnectionResponse*>(&response);
    return reply ? reply->end() : out.good();
}

}  // namespace

BaseRequestHandler::BaseRequestHandler(bool binary, bool networkByteOrder)
    : _binary(binary), _networkByteOrder(networkByteOrder) {}

BaseRequestHandler::~BaseRequestHandler() = default;

void BaseRequestHandler::admit(const Poco::Net::HTTPServerRequest& request) {
    _bodyLeftUnread = RequestBody::present(request);
}

std::string BaseRequestHandler::getQueryParameter(const Poco::Net::HTTPServerRequest& request,
                                                  const std::string& name) const {
    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET) return std::string();
    // HTMLForm's own lookup ignores case; names here are case-sensitive, so
    // the fields are walked in query order instead. Every escape in the
    // query decodes: the connection refuses a target with a bad one
    // (RequestHead).
    Poco::Net::HTMLForm form;
    form.load(request);
    for (const auto& field : form) {
        if (field.first == name) return field.second;
    }
    return std::string();
}

void BaseRequestHandler::sendErrorResponse(Poco::Net::HTTPServerResponse& response, const std::string& loggerName,
                                           const std::string& message) {
    Poco::Logger& log = Poco::Logger::get(loggerName);
    // Failure texts quote names from the request.
    const std::string logged = printable(message);
    log.error(logged);
    try {
        vexa_server::Response reply;
        reply.setStatus(true);
        reply.setError(message);
        if (_binary) {
            sendEnvelope(response, reply, false);
        } else {
            sendJson(response, reply.toJSON(), std::string());
        }
    } catch (...) {
        try {
            log.error("Failed send error response: " + logged);
        } catch (...) {
        }
    }
}

int BaseRequestHandler::parseQueryInt(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a negative number so that INT_MIN fits.
    long long value = 0;
    const long long floor = std::numeric_limits<int>::min();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value > floor) value = std::max(floor, value * 10 - (text[i] - '0'));
    }
    if (negative) return static_cast<int>(value);
    return value < -static_cast<long long>(std::numeric_limits<int>::max())
               ? std::numeric_limits<int>::max()
               : static_cast<int>(-value);
}

void BaseRequestHandler::closeAfterReply(Poco::Net::HTTPServerResponse& response) {
    _keepAlive = response.getKeepAlive();
    response.setKeepAlive(false);
}

void BaseRequestHandler::keepAliveForSuccess(Poco::Net::HTTPServerResponse& response) const {
    response.setKeepAlive(_keepAlive && !_bodyLeftUnread);
}

void BaseRequestHandler::readBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                  const std::function<void(std::istream&)>& read) {
    RequestBody body(request, response);
    read(body.stream());
    _readCost = body.charged();
    _bodyLeftUnread = !body.ended();
}

void BaseRequestHandler::readWidenableBody(Poco::Net::HTTPServerRequest& request,
                                           Poco::Net::HTTPServerResponse& response,
                                           const std::function<void(RequestBody& body)>& read) {
    RequestBody body(request, response, RequestBody::Bound::Widenable);
    read(body);
    _readCost = body.charged();
    _bodyLeftUnread = !body.ended();
}

bool BaseRequestHandler::refusedAuthentication(const Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response, const std::string& loggerName,
                                               const std::string& refusalText) {
    if (RequestAuthenticator::instance()->authenticate(request)) return false;
    sendErrorResponse(response, loggerName, refusalText);
    return true;
}

void BaseRequestHandler::throwMasterNotRunning() { throw Poco::IllegalStateException("The master is not running"); }

MasterMonitor& BaseRequestHandler::engineRegistry() { return running(MasterManager::getInstance()->getMasterMonitor()); }

std::string BaseRequestHandler::clientIp(const Poco::Net::HTTPServerRequest& request) {
    return request.clientAddress().host().toString();
}

void BaseRequestHandler::runGuarded(Poco::Net::HTTPServerResponse& response, const std::string& loggerName,
                                    const std::string& failurePrefix, const std::string& unexpectedText,
                                    const std::function<void()>& work) {
    try {
        work();
    } catch (const Poco::Exception& exc) {
        sendErrorResponse(response, loggerName, failurePrefix + exc.displayText());
    } catch (...) {
        sendErrorResponse(response, loggerName, unexpectedText);
    }
}

void BaseRequestHandler::sendBinaryResponse(Poco::Net::HTTPServerResponse& response, vexa_server::Response& reply) {
    sendEnvelope(response, reply, false);
}

bool BaseRequestHandler::sendBinaryResponseAndEnd(Poco::Net::HTTPServerResponse& response,
                                                  vexa_server::Response& reply) {
    return sendEnvelope(response, reply, true);
}

bool BaseRequestHandler::sendJsonResponse(Poco::Net::HTTPServerResponse& response, const std::string& json,
                                          std::size_t count) {
    return sendJson(response, json, std::to_string(count));
}

bool BaseRequestHandler::sendJson(Poco::Net::HTTPServerResponse& response, const std::string& json,
                                  const std::string& count) {
    // A page of another origin reads a failure only with these headers, and
    // a preflight (OPTIONS, answered by the route's handler as any method)
    // passes only with them, whether the handler found what it looked for
    // or not.
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Headers", "Content-Type");
    response.set("Access-Control-Expose-Headers", "X-Total-Count, Content-Range");
    if (!count.empty()) {
        response.set("X-Total-Count", count);
        response.set("Content-Range", count);
    }
    response.setContentType("application/json");
    return send(response, json, false, true);
}

bool BaseRequestHandler::sendEnvelope(Poco::Net::HTTPServerResponse& response, vexa_server::Response& reply,
                                      bool endNow) {
    const std::string bytes = SerializedForm::of(reply, _networkByteOrder);
    // The bytes are held until the peer has taken them, which a slow peer
    // makes long: an entity that no one else holds (a module file's bytes)
    // must not be held beside them.
    reply.setEntity(nullptr);
    response.setContentType("application/octet-stream");
    return send(response, bytes, true, endNow);
}

bool BaseRequestHandler::send(Poco::Net::HTTPServerResponse& response, const std::string& body, bool chunked,
                              bool endNow) {
    if (_bodyLeftUnread) response.setKeepAlive(false);
    return sendBody(response, body, chunked, endNow);
}

}  // namespace vexa_server
