/*
 * Answers client requests for web resources. Each request is logged with its client address, "/"
 * is mapped to "/index.html", and "web.path" is read from Config every time. The file is then
 * opened through WebFile::open, and sendFile writes a 200 head with length, modification time and
 * type, followed by the body unless the method is HEAD. A missing file and every exception end in
 * sendErrorPage, which logs the message. It writes the 404 page only while no head has been sent;
 * otherwise it only logs.
 */
#include "server/WebResourceRequestHandler.h"

#include <ostream>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Exception.h>
#include <Poco/Format.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>

#include "model/Config.h"
#include "model/Printable.h"
#include "server/RequestBody.h"
#include "server/WebFile.h"

namespace vexa_server {

namespace {

const char* const kLogger = "WebResourceRequestHandler";

// Replaces the five HTML-special characters and copies every other byte. Example: "<a & 'b'>"
// becomes "&lt;a &amp; &#39;b&#39;&gt;".
std::string escapeHtml(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&#39;"; break;
            default: escaped += c;
        }
    }
    return escaped;
}

void sendFile(const Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
              const WebFile& file) {
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
    // The length is known in advance, so the body goes out with Content-Length instead of chunks.
    response.setChunkedTransferEncoding(false);
    response.setContentLength64(static_cast<Poco::Int64>(file.size()));
    // HTTP date form, as Last-Modified requires.
    response.set("Last-Modified", Poco::DateTimeFormatter::format(file.lastModified(),
                                                                  Poco::DateTimeFormat::HTTP_FORMAT));
    response.setContentType(file.mediaType());
    // send() writes the head. From here on a failure can no longer become an error page.
    std::ostream& out = response.send();
    // A HEAD reply carries the head of a GET, including the full Content-Length, but no body.
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD) return;
    try {
        file.copyTo(out);
        out.flush();
    } catch (...) {
        // The head promised more bytes than went out: the connection must
        // close, or the peer would read the next reply as this body.
        response.setKeepAlive(false);
        // The rethrown exception reaches handleRequest. There sendErrorPage finds the head already
        // sent and only logs.
        throw;
    }
}

}  // namespace

WebResourceRequestHandler::WebResourceRequestHandler() = default;

WebResourceRequestHandler::~WebResourceRequestHandler() = default;

void WebResourceRequestHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response) {
    // No route here reads a body: bytes after the head must not be taken for
    // the next request.
    if (RequestBody::present(request)) response.setKeepAlive(false);
    try {
        Poco::Logger::get(kLogger).information(
            Poco::format(" Web Resource Request from client IP : %s", request.clientAddress().host().toString()));
        // The URI is used raw, query included: "/app.js?v=2" looks for a file named "app.js?v=2".
        std::string target = request.getURI();
        if (target == "/") target = "/index.html";
        // Any exception from reading the key or opening the file is caught below and answered with
        // the error page.
        const std::string root = Config::get().getString("web.path");
        const std::unique_ptr<WebFile> file = WebFile::open(root, target);
        if (file) {
            sendFile(request, response, *file);
        } else {
            sendErrorPage(response,
                          "Exception during web resource request process: Can not find file " + quoted(target));
        }
    } catch (const Poco::Exception& exc) {
        // displayText carries the exception's name and message into the page and the log.
        sendErrorPage(response, "Failed to process web resource request. " + exc.displayText());
    } catch (...) {
        sendErrorPage(response, "Failed to process web resource request. Unexpected exception ");
    }
}

void WebResourceRequestHandler::sendErrorPage(Poco::Net::HTTPServerResponse& response, const std::string& message) {
    Poco::Logger& log = Poco::Logger::get(kLogger);
    try {
        // The message quotes the request target, cut, as received.
        log.error(printable(message));
        // A second head cannot follow one already written. The throw skips to the handler below,
        // which only logs.
        if (response.sent()) throw Poco::IllegalStateException("The reply has already been sent");
        const std::string page =
            "<h4>V-exa request process exception</h4><br/><p>Error: " + escapeHtml(message) + "<p/>";
        response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
        response.setContentType("text/html");
        response.setChunkedTransferEncoding(false);
        // sendBuffer sends the head with the page's length and the page in one step.
        response.sendBuffer(page.data(), page.size());
    } catch (...) {
        // The logging that comes first may itself have thrown, so it is tried once more and any
        // failure is swallowed; this method never throws.
        try {
            log.error(printable(message));
        } catch (...) {
        }
    }
}

}  // namespace vexa_server
