#pragma once

#include <cstdint>
#include <istream>
#include <memory>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "model/ReadBudget.h"

namespace vexa_server {

// The body of one request, read through a bound of "max.request.size" bytes
// (64-bit, default 1073741824), which a reader may widen (widen). While it
// lives, a ReadBudget::Scope of the same size is open on the calling thread,
// so buffers that the readers make without data behind them are held to it
// as well.
//
// A body without Content-Length and without chunking (as engines and clients
// send them) is read only as far as the reader asks: the stream never waits
// for more bytes than the entity's own form needs. A read past the bound
// fails like a short read.
//
// Made on the handler's stack for one request; not thread-safe.
class RequestBody {
public:
    // Whether the reader may widen the bound once it has read what the body
    // is for (widen).
    enum class Bound { Fixed, Widenable };

    // Throws Poco::Exception when the request's Content-Length is above the
    // bound (or negative); nothing is read then and the connection is closed
    // after the reply, since the unread body cannot be skipped. A Widenable
    // bound checks a Content-Length above it only at widen(), so that the
    // reader can learn first what the body may carry; until then it reads
    // within the bound. A chunked body is framed by its chunks alone: a
    // Content-Length beside them is not looked at.
    RequestBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                Bound bound = Bound::Fixed);
    ~RequestBody();

    RequestBody(const RequestBody&) = delete;
    RequestBody& operator=(const RequestBody&) = delete;

    std::istream& stream() { return _stream; }

    // True once a read wanted bytes beyond the bound.
    bool limitReached() const;

    // What the reads so far have taken from the read budget.
    std::uint64_t charged() const;

    // Lets the reads take bytes more of the body and build bytes more: the
    // bound and the read budget grow alike. Then checks a declared length
    // as the constructor does, against the widened bound, with the same
    // text; the connection is closed after the reply when it is refused.
    void widen(std::uint64_t bytes);

    // True when the reader has taken the whole body: every byte of a
    // declared length, or everything up to the end of a chunked or
    // undelimited body. Otherwise what is left would be read as the next
    // request on a kept connection. Never true for a request that declares
    // a length besides its chunks: a filter in front of the port may have
    // framed it by the length.
    bool ended() const;

    // True when request carries body bytes after its head: chunks, a
    // nonzero declared length, or, for a method that may have a body, bytes
    // up to the connection's end. Until a RequestBody has read them to their
    // end, they must not be left on a kept connection.
    static bool present(const Poco::Net::HTTPServerRequest& request);

private:
    class Buffer;

    Poco::Net::HTTPServerRequest& _request;
    Poco::Net::HTTPServerResponse& _response;
    const std::uint64_t _limit;
    const bool _framedTwice;           // chunked and a Content-Length
    const Poco::Int64 _contentLength;  // -1 when the request declares none or is chunked
    std::uint64_t _widened = 0;        // what widen() added to the bound
    std::unique_ptr<Buffer> _buffer;
    std::istream _stream;
    ReadBudget::Scope _budget;
};

}  // namespace vexa_server
