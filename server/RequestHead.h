#pragma once

#include <functional>

#include <Poco/Net/HTTPRequest.h>

namespace vexa_server {

// Reads one HTTP/1.x request head strictly, so that the program frames a
// request's body exactly as any conforming front end before it would, and
// answers whatever such a front end might frame otherwise with a refusal:
// - empty lines before the request line are skipped;
// - the request line is a method token, a target and "HTTP/" digit "."
//   digit, split by spaces or tabs; the target must be a URI, without
//   control bytes (below 0x20, and 0x7F) and with every "%" followed by two
//   hex digits, in its query too;
// - each field line is a token name, a colon right after it (no white space
//   before it) and a value without NUL; a line that begins with white space
//   continues the value before it; values are judged and kept as sent
//   (nothing in them is decoded);
// - lines end in CR LF or a lone LF; a CR anywhere else refuses the head;
// - Content-Length values are plain decimal numbers that fit 63 bits, all
//   equal when there are several (the request then holds one);
//   Transfer-Encoding, when present, is one field that says "chunked".
// The sizes of the parts are held to the limits in model/Limits.h.
//
// Stateless; the functions are safe from any thread.
class RequestHead {
public:
    // What reading one head found, and what the connection answers.
    enum class Outcome {
        Read,                // the request holds the head
        NoRequest,           // the peer ended the connection before a request: no reply
        Malformed,           // 400, then the connection closes
        UnknownCoding,       // a transfer coding other than chunked: 501, then close
        UnsupportedVersion,  // a major version other than 1: 505, then close
    };

    // Reads a head from next, which returns the connection's next byte
    // (0 to 255), or -1 once the peer has ended it; what next throws passes
    // through. On Read, request holds the method, the target as sent, the
    // version it is answered in (HTTP/1.0 for 1.0, otherwise HTTP/1.1) and
    // the fields in their order; reading stops right after the head.
    static Outcome read(const std::function<int()>& next, Poco::Net::HTTPRequest& request);

    // Whether the connection may stay open after the reply to a head that
    // read() has read: not when a Connection field lists "close"; for
    // HTTP/1.0 only when one lists "keep-alive" and the body is not chunked.
    static bool keepAlive(const Poco::Net::HTTPRequest& request);

    // Whether the client waits for "100 Continue" before it sends its body:
    // an HTTP/1.1 request that expects "100-continue". HTTP/1.0 clients
    // cannot take an interim reply, so their expectation is ignored.
    static bool expectsContinue(const Poco::Net::HTTPRequest& request);

    // Whether the body of a request that is neither chunked nor has a
    // Content-Length runs to the connection's end: for every method but GET,
    // HEAD and DELETE, which have no body then.
    static bool bodyRunsToEnd(const Poco::Net::HTTPRequest& request);
};

}  // namespace vexa_server
