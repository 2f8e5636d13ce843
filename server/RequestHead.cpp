#include "server/RequestHead.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/URI.h>

#include "model/Limits.h"

namespace vexa_server {

namespace {

using Outcome = RequestHead::Outcome;
using Poco::Net::HTTPMessage;

constexpr int kEnd = -1;
// "HTTP/" digit "." digit
constexpr std::size_t kVersionLength = 8;

// Ends a read with its refusal.
struct Refused {
    Outcome outcome;
};

[[noreturn]] void refuse(Outcome outcome = Outcome::Malformed) { throw Refused{outcome}; }

bool isBlank(int c) { return c == ' ' || c == '\t'; }

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isTokenChar(int c) {
    if (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return c > 0 && c < 0x80 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Ends a word of the request line or a field value: a bare CR or LF there
// refuses the head.
bool isLineEnd(int c) { return c == '\r' || c == '\n' || c == kEnd; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The URI parser takes control bytes as they come, and leaves the query
// undecoded until a handler reads it: each is refused here, so that no
// handler, file name or log line meets a control byte and no query fails to
// decode. Printable bytes a URI should have escaped ("<", "{", "|", a
// backslash) and bytes from 0x80 up pass: clients send them as typed, and
// static files are found by the target as sent.
bool isUri(const std::string& target) {
    for (std::size_t i = 0; i < target.size(); ++i) {
        const auto byte = static_cast<unsigned char>(target[i]);
        if (byte < 0x20 || byte == 0x7F) return false;
        if (byte == '%' && (target.size() - i < 3 || !isHexDigit(target[i + 1]) || !isHexDigit(target[i + 2]))) {
            return false;
        }
    }
    try {
        Poco::URI uri(target);
        return true;
    } catch (const Poco::SyntaxException&) {
        return false;
    }
}

// A plain decimal number that fits 63 bits, as value; false for anything else.
bool readDecimal(const std::string& text, std::uint64_t& value) {
    constexpr std::uint64_t kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (text.empty()) return false;
    value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMost - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// One head, byte by byte: _c is the byte taken last, not yet used.
class HeadReader {
public:
    HeadReader(const std::function<int()>& next, Poco::Net::HTTPRequest& request) : _next(next), _request(request) {}

    Outcome read() {
        advance();
        while (_c == '\r' || _c == '\n') {
            endLine();
            advance();
        }
        if (_c == kEnd) return Outcome::NoRequest;
        readRequestLine();
        readFields();
        checkFraming();
        return Outcome::Read;
    }

private:
    void advance() { _c = _next(); }

    void skipBlanks() {
        while (isBlank(_c)) advance();
    }

    // Takes the line end that _c begins, up to its LF and no further: after
    // the head's last line the next byte is the body's.
    void endLine() {
        if (_c == '\r') advance();
        if (_c != '\n') refuse();
    }

    std::string token(std::size_t most) {
        std::string text;
        for (; isTokenChar(_c); advance()) {
            if (text.size() == most) refuse();
            text += static_cast<char>(_c);
        }
        return text;
    }

    // The text up to the next white space or line end.
    std::string word(std::size_t most) {
        std::string text;
        for (; !isLineEnd(_c) && !isBlank(_c); advance()) {
            if (text.size() == most) refuse();
            text += static_cast<char>(_c);
        }
        return text;
    }

    void readRequestLine() {
        const std::string method = token(Limits::kMaxMethodLength);
        if (method.empty() || !isBlank(_c)) refuse();
        skipBlanks();
        const std::string target = word(Limits::kMaxTargetLength);
        if (target.empty() || !isBlank(_c)) refuse();
        skipBlanks();
        const std::string version = word(kVersionLength);
        skipBlanks();
        endLine();
        if (version.size() != kVersionLength || version.compare(0, 5, "HTTP/") != 0 || !isDigit(version[5]) ||
            version[6] != '.' || !isDigit(version[7])) {
            refuse();
        }
        if (version[5] != '1') refuse(Outcome::UnsupportedVersion);
        if (!isUri(target)) refuse();
        _request.setMethod(method);
        _request.setURI(target);
        _request.setVersion(version[7] == '0' ? HTTPMessage::HTTP_1_0 : HTTPMessage::HTTP_1_1);
    }

    // Appends the rest of the line to value, which may not hold a NUL.
    void readValue(std::string& value) {
        for (; !isLineEnd(_c); advance()) {
            if (_c == 0) refuse();
            if (value.size() == Limits::kMaxFieldValueLength) refuse();
            value += static_cast<char>(_c);
        }
    }

    void readFields() {
        int fields = 0;
        std::string name;
        std::string value;
        // Each field is added once the line after it shows that no folded
        // line continues it.
        bool pending = false;
        for (advance(); _c != '\r' && _c != '\n'; advance()) {
            if (_c == kEnd) refuse();
            if (isBlank(_c)) {
                if (!pending) refuse();
                readValue(value);
            } else {
                if (pending) add(name, value);
                if (fields == Limits::kMaxHeadFields) refuse();
                name = token(Limits::kMaxFieldNameLength);
                if (name.empty() || _c != ':') refuse();
                advance();
                skipBlanks();
                value.clear();
                readValue(value);
                pending = true;
                ++fields;
            }
            endLine();
        }
        if (pending) add(name, value);
        endLine();
    }

    void add(const std::string& name, std::string& value) {
        while (!value.empty() && isBlank(value.back())) value.pop_back();
        // Kept as sent: no field read here carries encoded words, and
        // decoding them would let framing and bytes the checks refuse
        // through in disguise.
        _request.add(name, value);
    }

    void checkFraming() {
        std::vector<std::string> codings;
        std::vector<std::string> lengths;
        for (const auto& field : _request) {
            if (Poco::icompare(field.first, HTTPMessage::TRANSFER_ENCODING) == 0) codings.push_back(field.second);
            if (Poco::icompare(field.first, HTTPMessage::CONTENT_LENGTH) == 0) lengths.push_back(field.second);
        }
        if (codings.size() > 1) refuse(Outcome::UnknownCoding);
        if (codings.size() == 1 && Poco::icompare(codings[0], HTTPMessage::CHUNKED_TRANSFER_ENCODING) != 0) {
            refuse(Outcome::UnknownCoding);
        }
        std::uint64_t first = 0;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            std::uint64_t length = 0;
            if (!readDecimal(lengths[i], length) || (i > 0 && length != first)) refuse();
            if (i == 0) first = length;
        }
        if (lengths.size() > 1) {
            _request.erase(HTTPMessage::CONTENT_LENGTH);
            _request.set(HTTPMessage::CONTENT_LENGTH, lengths[0]);
        }
    }

    const std::function<int()>& _next;
    Poco::Net::HTTPRequest& _request;
    int _c = kEnd;
};

// Whether a Connection field of request lists the option.
bool listsOption(const Poco::Net::HTTPRequest& request, const std::string& option) {
    for (const auto& field : request) {
        if (Poco::icompare(field.first, HTTPMessage::CONNECTION) != 0) continue;
        const Poco::StringTokenizer options(field.second, ",",
                                            Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        for (const std::string& listed : options) {
            if (Poco::icompare(listed, option) == 0) return true;
        }
    }
    return false;
}

}  // namespace

RequestHead::Outcome RequestHead::read(const std::function<int()>& next, Poco::Net::HTTPRequest& request) {
    try {
        return HeadReader(next, request).read();
    } catch (const Refused& refused) {
        return refused.outcome;
    }
}

bool RequestHead::keepAlive(const Poco::Net::HTTPRequest& request) {
    if (listsOption(request, HTTPMessage::CONNECTION_CLOSE)) return false;
    if (request.getVersion() != HTTPMessage::HTTP_1_0) return true;
    // An HTTP/1.0 peer may not frame a body by chunks as an HTTP/1.1 one does.
    return listsOption(request, HTTPMessage::CONNECTION_KEEP_ALIVE) && !request.has(HTTPMessage::TRANSFER_ENCODING);
}

bool RequestHead::expectsContinue(const Poco::Net::HTTPRequest& request) {
    return request.getVersion() == HTTPMessage::HTTP_1_1 && request.getExpectContinue();
}

bool RequestHead::bodyRunsToEnd(const Poco::Net::HTTPRequest& request) {
    const std::string& method = request.getMethod();
    return method != Poco::Net::HTTPRequest::HTTP_GET && method != Poco::Net::HTTPRequest::HTTP_HEAD &&
           method != Poco::Net::HTTPRequest::HTTP_DELETE;
}

}  // namespace vexa_server
