#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "model/Printable.h"
#include "model/Response.h"

namespace vexa_server {

class MasterMonitor;
class RequestBody;

// Base of every handler of the binary and JSON APIs. A handler object serves
// one request on one HTTP worker thread and keeps nothing else, so it needs
// no lock.
//
// The shape every handler follows:
//   1. log its request line with clientIp() on the logger named after the class;
//   2. inside runGuarded(): read query parameters (getQueryParameter) or the
//      body (RequestBody), validate, call the catalogue or the master;
//   3. a refusal: sendErrorResponse() and return without the success line;
//      a lookup that finds nothing: sendErrorResponse() and go on;
//   4. a success: sendBinaryResponse() or sendJsonResponse();
//   5. log the success line ("... has been processed").
//
// Every reply is built in memory first and then sent, so a failure while
// writing never leaves half a body on the wire. The HTTP status is 200 for
// successes and failures alike; binary bodies are chunked for HTTP/1.1 and
// carry a Content-Length for HTTP/1.0; JSON bodies carry a Content-Length.
// A connection stays open after a reply only when the request had no body or
// readBody read it to its end (admit).
class BaseRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    BaseRequestHandler(bool binary, bool networkByteOrder);
    ~BaseRequestHandler() override;

    // Called by the port's factory before handleRequest. When the request
    // carries a body (RequestBody::present), every reply of this handler
    // closes the connection unless readBody has read that body to its end
    // first: bytes left in it must never be parsed as the next request.
    void admit(const Poco::Net::HTTPServerRequest& request);

    // A numeric query parameter's text as a base-10 integer read from its
    // start: leading white space and one sign are taken, reading stops at the
    // first non-digit, and a text that does not begin with digits reads 0.
    // Saturates at the limits of int instead of overflowing. Never throws.
    static int parseQueryInt(const std::string& text);

protected:
    // True when the handler answers with the binary envelope, false for JSON.
    bool binary() const { return _binary; }
    // Byte order of every binary body the handler reads or writes.
    bool networkByteOrder() const { return _networkByteOrder; }

    // The value of the first query field whose name equals name exactly
    // (case-sensitive), form-decoded; empty for a missing field and for any
    // method but GET.
    std::string getQueryParameter(const Poco::Net::HTTPServerRequest& request, const std::string& name) const;

    // Logs message (printable()) at error level on the logger loggerName and
    // answers the failed envelope: binary, or its JSON form with the
    // cross-origin headers of every JSON reply. Never throws; a reply that
    // cannot be sent is logged as "Failed send error response: " + message.
    void sendErrorResponse(Poco::Net::HTTPServerResponse& response, const std::string& loggerName,
                           const std::string& message);

    // One of the master's workers (MasterManager's getters). Throws
    // Poco::IllegalStateException "The master is not running" for a worker
    // the master has not started.
    template <class Worker>
    static Worker& running(Worker* worker) {
        if (!worker) throwMasterNotRunning();
        return *worker;
    }

    // The master's engine registry, as running() gives it.
    static MasterMonitor& engineRegistry();

    // The IP address of the connection's peer, without the port.
    static std::string clientIp(const Poco::Net::HTTPServerRequest& request);

    // Makes the connection close after this request's reply, remembering
    // whether it would have stayed open: a handler whose failures end the
    // connection calls it first and keepAliveForSuccess() just before its
    // success reply.
    void closeAfterReply(Poco::Net::HTTPServerResponse& response);

    // Keeps the connection open again when the client asked for it and the
    // request's body, if it has one, was read to its end (readBody).
    void keepAliveForSuccess(Poco::Net::HTTPServerResponse& response) const;

    // Asks the process-wide authenticator about the request; when it refuses,
    // answers refusalText through sendErrorResponse and returns true. Throws
    // what the authenticator throws (missing credentials keys, another scheme).
    bool refusedAuthentication(const Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                               const std::string& loggerName, const std::string& refusalText);

    // Reads the request body as one T in the handler's byte order, within the
    // request's read budget (RequestBody), and notes whether the body was
    // read to its end (RequestBody::ended) and what it charged the budget
    // (readCost). Throws what the reader throws.
    template <class T>
    std::shared_ptr<T> readBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
        std::shared_ptr<T> entity;
        readBody(request, response, [&](std::istream& in) { entity = T::deserializeBinary(in, networkByteOrder()); });
        return entity;
    }

    // The same for a body of several entities: read takes them from the stream.
    void readBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                  const std::function<void(std::istream&)>& read);

    // The same for a body whose bound read widens once it knows what the
    // body may carry (RequestBody::Bound::Widenable): read takes the body
    // itself and its stream.
    void readWidenableBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                           const std::function<void(RequestBody& body)>& read);

    // What reading the body took from its read budget (RequestBody::charged);
    // 0 before readBody has read one.
    std::uint64_t readCost() const { return _readCost; }

    // Runs work. A Poco::Exception is answered as failurePrefix followed by its
    // display text, any other exception as unexpectedText, both through
    // sendErrorResponse on loggerName. Never throws.
    void runGuarded(Poco::Net::HTTPServerResponse& response, const std::string& loggerName,
                    const std::string& failurePrefix, const std::string& unexpectedText,
                    const std::function<void()>& work);

    // The successful binary reply: the envelope written with the handler's
    // byte order, in chunks; the last one goes out as the handler returns.
    // Throws when the envelope cannot be written; nothing has been sent then.
    // Once the envelope's bytes are built, reply lets go of its entity,
    // before they are sent: a caller that handed over its only reference
    // holds one copy of a large entity while a slow peer takes it, not two.
    // A send that fails or runs out of time ends the connection.
    void sendBinaryResponse(Poco::Net::HTTPServerResponse& response, vexa_server::Response& reply);

    // The same, for a handler whose next step depends on the reply: the
    // reply is ended at once. True when the whole reply went out; false when
    // a send failed or ran out of time, the connection being over then.
    bool sendBinaryResponseAndEnd(Poco::Net::HTTPServerResponse& response, vexa_server::Response& reply);

    // The successful JSON reply: the cross-origin headers, "X-Total-Count"
    // and "Content-Range" set to count, and json as the body. True when the
    // whole reply went out, as for sendBinaryResponseAndEnd.
    bool sendJsonResponse(Poco::Net::HTTPServerResponse& response, const std::string& json, std::size_t count);

private:
    [[noreturn]] static void throwMasterNotRunning();

    bool sendEnvelope(Poco::Net::HTTPServerResponse& response, vexa_server::Response& reply, bool endNow);
    // Every JSON reply, success or failure: the cross-origin headers, then
    // "X-Total-Count" and "Content-Range" set to count unless it is empty,
    // and json as the body.
    bool sendJson(Poco::Net::HTTPServerResponse& response, const std::string& json, const std::string& count);
    // Sends a body built in memory, closing the connection after it while
    // body bytes of the request may still be on it; true when it went out
    // whole (a chunked one that is not ended now: as far as it went).
    bool send(Poco::Net::HTTPServerResponse& response, const std::string& body, bool chunked, bool endNow);

    const bool _binary;
    const bool _networkByteOrder;
    // What admit, closeAfterReply and readBody learnt of this request.
    bool _keepAlive = false;
    bool _bodyLeftUnread = false;
    std::uint64_t _readCost = 0;
};

}  // namespace vexa_server
