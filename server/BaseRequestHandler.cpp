#include "server/BaseRequestHandler.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <limits>
#include <string>
#include <utility>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPMessage.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/URI.h>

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

namespace {

// text with its end, a name or value of query as form decoding reads it
// ('+' as a space), quoted cut; text itself when it ends with none. Where
// several would fit, the longest is the one the text names.
std::string withQueryPartQuoted(const std::string& text, const std::string& query) {
    std::string named;
    for (std::size_t begin = 0; begin < query.size();) {
        const std::size_t end = std::min(query.find('&', begin), query.size());
        const std::size_t equals = std::min(query.find('=', begin), end);
        const std::size_t valueBegin = std::min(equals + 1, end);
        for (std::string part : {query.substr(begin, equals - begin), query.substr(valueBegin, end - valueBegin)}) {
            std::replace(part.begin(), part.end(), '+', ' ');
            const std::string tail = ": " + part;
            if (part.size() > named.size() && text.size() >= tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
                named = std::move(part);
            }
        }
        begin = end + 1;
    }
    return text.substr(0, text.size() - named.size()) + quoted(named);
}

}  // namespace

std::string BaseRequestHandler::getQueryParameter(const Poco::Net::HTTPServerRequest& request,
                                                  const std::string& name) const {
    if (request.getMethod() != Poco::Net::HTTPRequest::HTTP_GET) return std::string();
    // HTMLForm's own lookup ignores case; names here are case-sensitive, so
    // the fields are walked in query order instead.
    Poco::Net::HTMLForm form;
    try {
        form.load(request);
    } catch (const Poco::URISyntaxException& exc) {
        // Its text ends with the part of the query that could not be
        // decoded, which may be nearly as long as the request line.
        throw Poco::URISyntaxException(withQueryPartQuoted(exc.message(), Poco::URI(request.getURI()).getRawQuery()));
    }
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
            response.setContentType("application/json");
            send(response, reply.toJSON(), false, true);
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
    const std::string total = std::to_string(count);
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Headers", "Content-Type");
    response.set("Access-Control-Expose-Headers", "X-Total-Count, Content-Range");
    response.set("X-Total-Count", total);
    response.set("Content-Range", total);
    response.setContentType("application/json");
    return send(response, json, false, true);
}

bool BaseRequestHandler::sendEnvelope(Poco::Net::HTTPServerResponse& response, vexa_server::Response& reply,
                                      bool endNow) {
    const std::string bytes = SerializedForm::of(reply, _networkByteOrder);
    response.setContentType("application/octet-stream");
    return send(response, bytes, true, endNow);
}

bool BaseRequestHandler::send(Poco::Net::HTTPServerResponse& response, const std::string& body, bool chunked,
                              bool endNow) {
    if (_bodyLeftUnread) response.setKeepAlive(false);
    return sendBody(response, body, chunked, endNow);
}

}  // namespace vexa_server
