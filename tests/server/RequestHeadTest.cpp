/*
 * Checks RequestHead::read, which pulls a request head one byte at a time from a callable that
 * returns -1 at the end, fills a Poco HTTPRequest and returns an Outcome. A table of heads pins
 * down which Outcome each one gets: Read, NoRequest, Malformed, UnknownCoding or
 * UnsupportedVersion. Other tests check what a read request holds, that field values are stored
 * exactly as sent, and how keepAlive and expectsContinue follow from the version and the
 * Connection and Expect fields. Bytes also counts what was taken, so a test can show that reading
 * stops exactly at the end of the head.
 */
#include <string>
#include <utility>
#include <vector>

#include <Poco/Net/HTTPRequest.h>
#include <Poco/String.h>
#include <gtest/gtest.h>

#include "model/Limits.h"
#include "server/RequestHead.h"

namespace Limits = vexa_server::Limits;
using vexa_server::RequestHead;
using Outcome = RequestHead::Outcome;

namespace {

// A connection's bytes, handed out one at a time; -1 once they run out.
class Bytes {
public:
    explicit Bytes(std::string text) : _text(std::move(text)) {}

    // The char is widened through unsigned char so bytes above 0x7F come out as 128 to 255 and can
    // never equal the -1 end marker; for example 0xC3 yields 195, not -61.
    int next() { return _at < _text.size() ? static_cast<unsigned char>(_text[_at++]) : -1; }
    // Counts every byte handed out so far, including the one that ended the head.
    std::size_t taken() const { return _at; }

private:
    const std::string _text;
    std::size_t _at = 0;
};

// A fresh Bytes is made for each call, so every case starts at its first byte; the lambda holds a
// reference, which is valid because bytes outlives the read call.
Outcome readHead(const std::string& text, Poco::Net::HTTPRequest& request) {
    Bytes bytes(text);
    return RequestHead::read([&bytes] { return bytes.next(); }, request);
}

// For cases where only the Outcome matters; the filled request is dropped.
Outcome readHead(const std::string& text) {
    Poco::Net::HTTPRequest request;
    return readHead(text, request);
}

// Builds count fields with distinct names, so the count is not reduced by repeats; fields(2) is
// "X-0: 1\r\nX-1: 1\r\n".
std::string fields(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": 1\r\n";
    return text;
}

// One row of the table: what names the case in a failure message, head is the whole input, and
// outcome is what read must return.
struct Case {
    const char* what;
    std::string head;
    Outcome outcome;
};

}  // namespace

TEST(RequestHead, EachHeadGetsItsOutcome) {
    const std::string line = "POST /binary/module_list HTTP/1.1\r\n";
    // Limit cases sit on both sides of each bound. A target of "/" plus kMaxTargetLength - 1 bytes
    // is exactly the limit, and "/" plus kMaxTargetLength is one over. The folded value is
    // kMaxFieldValueLength - 2 v's followed by " vv"; the continuation keeps its leading space, so
    // the joined value is kMaxFieldValueLength + 1 bytes long.
    const std::vector<Case> cases = {
        {"plain", line + "Host: h\r\n\r\n", Outcome::Read},
        {"an empty line before it", "\r\n" + line + "\r\n", Outcome::Read},
        {"lines ended by LF alone", "GET / HTTP/1.1\nHost: h\n\n", Outcome::Read},
        {"tabs and runs of spaces in the request line", "GET \t /  HTTP/1.0 \r\n\r\n", Outcome::Read},
        {"equal lengths", line + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", Outcome::Read},
        {"chunked in any case", line + "Transfer-Encoding: Chunked\r\n\r\n", Outcome::Read},
        {"a folded value", line + "X-Long: a\r\n  b\r\n\r\n", Outcome::Read},
        {"bytes above ASCII in a value", line + "X-Name: caf\xc3\xa9\r\n\r\n", Outcome::Read},
        {"an empty value", line + "X-Empty:\r\n\r\n", Outcome::Read},
        {"an absolute target", "GET http://h/json/module_list HTTP/1.1\r\n\r\n", Outcome::Read},
        {"escapes in the query and the fragment", "GET /a%20b?x=%41%e9&y=1+2#%7A HTTP/1.1\r\n\r\n", Outcome::Read},
        // As clients send them typed, and as static files are named.
        {"bytes above ASCII in the target", "GET /caf\xc3\xa9/\xff?n=\xfe HTTP/1.1\r\n\r\n", Outcome::Read},
        {"printable bytes a URI escapes", "GET /a<b>{c}|d^e`f\\g\"h?x={1} HTTP/1.1\r\n\r\n", Outcome::Read},
        {"fields at the limit", line + fields(Limits::kMaxHeadFields) + "\r\n", Outcome::Read},
        {"a method at the limit", std::string(Limits::kMaxMethodLength, 'M') + " / HTTP/1.1\r\n\r\n", Outcome::Read},
        {"a target at the limit", "GET /" + std::string(Limits::kMaxTargetLength - 1, 't') + " HTTP/1.1\r\n\r\n",
         Outcome::Read},
        {"a name at the limit", line + std::string(Limits::kMaxFieldNameLength, 'n') + ": 1\r\n\r\n", Outcome::Read},
        {"a value at the limit", line + "X: " + std::string(Limits::kMaxFieldValueLength, 'v') + "\r\n\r\n",
         Outcome::Read},

        {"nothing", "", Outcome::NoRequest},
        {"empty lines alone", "\r\n\r\n", Outcome::NoRequest},

        {"differing lengths", line + "Content-Length: 0\r\nContent-Length: 45\r\n\r\n", Outcome::Malformed},
        {"a length with a comma", line + "Content-Length: 4,5\r\n\r\n", Outcome::Malformed},
        {"a list of equal lengths", line + "Content-Length: 5, 5\r\n\r\n", Outcome::Malformed},
        {"a length with a plus sign", line + "Content-Length: +5\r\n\r\n", Outcome::Malformed},
        {"a negative length", line + "Content-Length: -1\r\n\r\n", Outcome::Malformed},
        {"a length in letters", line + "Content-Length: abc\r\n\r\n", Outcome::Malformed},
        {"a length in hexadecimal", line + "Content-Length: 0x10\r\n\r\n", Outcome::Malformed},
        {"a length in an encoded word", line + "Content-Length: =?UTF-8?Q?43?=\r\n\r\n", Outcome::Malformed},
        {"a length past 63 bits", line + "Content-Length: 99999999999999999999\r\n\r\n", Outcome::Malformed},
        {"an empty length", line + "Content-Length:\r\n\r\n", Outcome::Malformed},
        {"a space before the colon", line + "Content-Length : 5\r\n\r\n", Outcome::Malformed},
        {"a tab before the colon", line + "Content-Length\t: 5\r\n\r\n", Outcome::Malformed},
        {"a line that begins with a bare CR", line + "\rContent-Length: 5\r\n\r\n", Outcome::Malformed},
        {"a bare CR in a value", line + "X: a\rContent-Length: 5\r\n\r\n", Outcome::Malformed},
        {"a bare CR after the request line", "GET / HTTP/1.1\rX: y\r\n\r\n", Outcome::Malformed},
        {"a bare CR before the request", "\rGET / HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a NUL in a value", line + std::string("X: a\0b\r\n\r\n", 10), Outcome::Malformed},
        {"a line without a colon", line + "Content-Length 5\r\n\r\n", Outcome::Malformed},
        {"an empty name", line + ": 5\r\n\r\n", Outcome::Malformed},
        {"a folded first field", line + " X: y\r\n\r\n", Outcome::Malformed},
        {"a version that is no version", "GET / XYZ\r\n\r\n", Outcome::Malformed},
        {"a version in lower case", "GET / http/1.1\r\n\r\n", Outcome::Malformed},
        {"a version without its minor", "GET / HTTP/1\r\n\r\n", Outcome::Malformed},
        {"a version of two-digit minor", "GET / HTTP/1.10\r\n\r\n", Outcome::Malformed},
        {"no version", "GET /\r\n\r\n", Outcome::Malformed},
        {"words after the version", "GET / HTTP/1.1 x\r\n\r\n", Outcome::Malformed},
        {"a target with a bad escape", "GET /json/%zz HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a bare CR in the target", "GET /a\rb HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a NUL in the target", std::string("GET /a\0b HTTP/1.1\r\n\r\n", 21), Outcome::Malformed},
        {"an ESC in the target", "GET /page\x1b[2J.html HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a DEL in the target", "GET /a\x7f HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a control byte in the query", "GET /json/module_list?x=\x01 HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a control byte in the fragment", "GET /a#\x1f HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a bad escape in the query", "GET /json/module_list?x=%zz HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a half escape in the query", "GET /a?x=%4g HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"an escape cut short by the target's end", "GET /a?x=%4 HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a percent sign alone", "GET /a?x=% HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a bad escape in the fragment", "GET /a#%zz HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a method that is no token", "G(ET / HTTP/1.1\r\n\r\n", Outcome::Malformed},
        {"a head cut short", line + "Host: h", Outcome::Malformed},
        {"a head without its empty line", line + "Host: h\r\n", Outcome::Malformed},
        {"a field too many", line + fields(Limits::kMaxHeadFields + 1) + "\r\n", Outcome::Malformed},
        {"a method too long", std::string(Limits::kMaxMethodLength + 1, 'M') + " / HTTP/1.1\r\n\r\n",
         Outcome::Malformed},
        {"a target too long", "GET /" + std::string(Limits::kMaxTargetLength, 't') + " HTTP/1.1\r\n\r\n",
         Outcome::Malformed},
        {"a name too long", line + std::string(Limits::kMaxFieldNameLength + 1, 'n') + ": 1\r\n\r\n",
         Outcome::Malformed},
        {"a value too long", line + "X: " + std::string(Limits::kMaxFieldValueLength + 1, 'v') + "\r\n\r\n",
         Outcome::Malformed},
        {"a value too long once folded",
         line + "X: " + std::string(Limits::kMaxFieldValueLength - 2, 'v') + "\r\n vv\r\n\r\n", Outcome::Malformed},

        {"gzip", line + "Transfer-Encoding: gzip\r\n\r\n", Outcome::UnknownCoding},
        {"gzip, then chunked", line + "Transfer-Encoding: gzip, chunked\r\n\r\n", Outcome::UnknownCoding},
        {"chunked, then identity", line + "Transfer-Encoding: chunked, identity\r\n\r\n", Outcome::UnknownCoding},
        {"identity", line + "Transfer-Encoding: identity\r\n\r\n", Outcome::UnknownCoding},
        {"chunked in an encoded word", line + "Transfer-Encoding: =?UTF-8?B?Y2h1bmtlZA==?=\r\n\r\n",
         Outcome::UnknownCoding},
        {"two coding fields", line + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         Outcome::UnknownCoding},

        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", Outcome::UnsupportedVersion},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", Outcome::UnsupportedVersion},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it; the label
        // shows which case failed.
        EXPECT_EQ(c.outcome, readHead(c.head)) << c.what;
    }
}

// A single head that mixes a leading empty line, runs of spaces, a folded field and repeated
// lengths. The body follows it in the same stream.
TEST(RequestHead, AReadHeadHoldsTheRequestAsItIsAnswered) {
    const std::string head =
        "\r\nPOST  /json/a%20b?x=1  HTTP/1.2\r\nHost: h\r\nContent-Length: 4\r\nX-Folded:  a \r\n\tb \r\n"
        "content-length: 4\r\n\r\n";
    Bytes bytes(head + "body");
    Poco::Net::HTTPRequest request;
    ASSERT_EQ(Outcome::Read, RequestHead::read([&bytes] { return bytes.next(); }, request));
    EXPECT_EQ("POST", request.getMethod());
    EXPECT_EQ("/json/a%20b?x=1", request.getURI());
    // HTTP/1.2 is accepted and held as HTTP/1.1, the version the request is answered with.
    EXPECT_EQ(Poco::Net::HTTPMessage::HTTP_1_1, request.getVersion());
    EXPECT_EQ("h", request.get("Host"));
    // From "  a \r\n\tb " the spaces after the colon and the trailing space at the end are
    // dropped. The space before the fold and the tab that begins the continuation are kept.
    EXPECT_EQ("a \tb", request.get("X-Folded"));
    // Equal lengths are taken as one.
    int lengths = 0;
    // Counts fields named Content-Length in any case: icompare gives 0 on a match, and the bool
    // adds 0 or 1. Both spellings in the head would count 2 if they were stored separately.
    for (const auto& field : request) lengths += Poco::icompare(field.first, "Content-Length") == 0;
    EXPECT_EQ(1, lengths);
    EXPECT_EQ(4, request.getContentLength64());
    // Reading stops right after the head: the body is left to its reader.
    EXPECT_EQ(head.size(), bytes.taken());
}

// Encoded-word syntax in a value is stored unchanged, so the forged CR LF and NUL inside those
// words never appear in a value.
TEST(RequestHead, FieldValuesAreKeptAsSent) {
    // Nothing is decoded: what looks like an encoded word is kept as its own
    // text, so no NUL, CR or LF reaches a stored value.
    const std::vector<std::string> values = {
        "=?UTF-8?Q?a=00b?=",
        "=?UTF-8?Q?a=0D=0AX-Forged:_1?=",
        "=?UTF-8?B?YQ0KWC1Gb3JnZWQ6IDE=?=",
        "x =?ISO-8859-1?Q?caf=E9?= y",
    };
    for (const std::string& value : values) {
        Poco::Net::HTTPRequest request;
        // ASSERT here ends the whole test at the first value that fails to read, because its
        // stored value would then mean nothing.
        ASSERT_EQ(Outcome::Read, readHead("GET / HTTP/1.1\r\nX-Name: " + value + "\r\n\r\n", request)) << value;
        EXPECT_EQ(value, request.get("X-Name")) << value;
    }
}

// The table shows the rules. HTTP/1.1 keeps the connection unless a close token, in any case,
// appears in any Connection field; "closed" and an encoded word are not close. HTTP/1.0 closes
// unless keep-alive is listed and close is not, and chunked on HTTP/1.0 forces close. Continue is
// expected only for HTTP/1.1.
TEST(RequestHead, KeepAliveAndContinueFollowTheVersionAndTheListedOptions) {
    struct KeepCase {
        const char* head;
        bool keepAlive;
        bool expectsContinue;
    };
    const KeepCase cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nConnection: TE, close\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nConnection: TE\r\nConnection: close\r\n\r\n", false, false},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: closed\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: =?UTF-8?Q?close?=\r\n\r\n", true, false},
        {"GET / HTTP/1.0\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: foo\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, false},
        {"GET / HTTP/1.0\r\nConnection: TE, keep-alive\r\n\r\n", true, false},
        {"GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n", false, false},
        {"POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n", false, false},
        {"POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", true, true},
        {"POST / HTTP/1.0\r\nExpect: 100-continue\r\nConnection: keep-alive\r\n\r\n", true, false},
    };
    for (const KeepCase& c : cases) {
        Poco::Net::HTTPRequest request;
        // A head that fails to read ends the test, since keepAlive and expectsContinue would only
        // see an empty request.
        ASSERT_EQ(Outcome::Read, readHead(c.head, request)) << c.head;
        EXPECT_EQ(c.keepAlive, RequestHead::keepAlive(request)) << c.head;
        EXPECT_EQ(c.expectsContinue, RequestHead::expectsContinue(request)) << c.head;
    }
}
