#include "server/RequestBody.h"

#include <algorithm>
#include <cstring>
#include <streambuf>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "server/RequestHead.h"

namespace vexa_server {

// Passes bytes from the request stream through, counting them against the
// bound. underflow() takes only what the source already holds after one
// blocking read, so a peek never waits for bytes that may never come; bulk
// reads go straight into the caller's memory.
class RequestBody::Buffer : public std::streambuf {
public:
    Buffer(std::istream& source, std::uint64_t limit) : _source(source.rdbuf()), _left(limit) {}

    bool limitReached() const { return _limitReached; }

    void widen(std::uint64_t bytes) {
        const std::uint64_t widened = _left + bytes;
        _left = widened < bytes ? UINT64_MAX : widened;
    }

    // Bytes handed to the reader so far.
    std::uint64_t consumed() const { return _taken - static_cast<std::uint64_t>(egptr() - gptr()); }
    // True once the source said its body has ended and the reader has taken
    // every byte before that.
    bool sourceEnded() const { return _sourceEnded && gptr() == egptr(); }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (!take(1)) return traits_type::eof();
        if (traits_type::eq_int_type(_source->sgetc(), traits_type::eof())) {
            _sourceEnded = true;
            return traits_type::eof();
        }
        const std::streamsize ready = std::max<std::streamsize>(1, _source->in_avail());
        const std::streamsize want =
            static_cast<std::streamsize>(std::min<std::uint64_t>({static_cast<std::uint64_t>(ready), sizeof(_chunk), _left}));
        const std::streamsize got = _source->sgetn(_chunk, want);
        if (got <= 0) {
            _sourceEnded = true;
            return traits_type::eof();
        }
        _left -= static_cast<std::uint64_t>(got);
        _taken += static_cast<std::uint64_t>(got);
        setg(_chunk, _chunk, _chunk + got);
        return traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::streamsize done = std::min<std::streamsize>(n, egptr() - gptr());
        if (done > 0) {
            std::memcpy(s, gptr(), static_cast<std::size_t>(done));
            setg(eback(), gptr() + done, egptr());
        }
        while (done < n) {
            if (!take(1)) break;
            const std::streamsize want =
                static_cast<std::streamsize>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n - done), _left));
            const std::streamsize got = _source->sgetn(s + done, want);
            if (got <= 0) {
                _sourceEnded = true;
                break;
            }
            _left -= static_cast<std::uint64_t>(got);
            _taken += static_cast<std::uint64_t>(got);
            done += got;
        }
        return done;
    }

    std::streamsize showmanyc() override {
        const std::streamsize ready = _source->in_avail();
        return static_cast<std::streamsize>(std::min<std::uint64_t>(ready > 0 ? static_cast<std::uint64_t>(ready) : 0, _left));
    }

private:
    // False, and marks the bound as reached, when not even bytes remain.
    bool take(std::uint64_t bytes) {
        if (_left >= bytes) return true;
        _limitReached = true;
        return false;
    }

    std::streambuf* const _source;
    std::uint64_t _left;
    std::uint64_t _taken = 0;
    bool _limitReached = false;
    bool _sourceEnded = false;
    char _chunk[8192];
};

namespace {

// Throws when the request declares a length above bound.
void checkLength(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                 std::uint64_t bound, std::uint64_t limit) {
    if (request.hasContentLength() && !request.getChunkedTransferEncoding()) {
        const Poco::Int64 length = request.getContentLength64();
        if (length < 0 || static_cast<std::uint64_t>(length) > bound) {
            response.setKeepAlive(false);
            throw Poco::Exception("Request body is too large. Content-Length: " + std::to_string(length) +
                                  ", max.request.size: " + std::to_string(limit));
        }
    }
}

// Checked before the body is touched, so that an oversized body costs nothing.
std::uint64_t checkedLimit(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                           RequestBody::Bound bound) {
    const std::uint64_t limit = ReadBudget::defaultBytes();
    if (bound == RequestBody::Bound::Fixed) checkLength(request, response, limit, limit);
    return limit;
}

}  // namespace

RequestBody::RequestBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                         Bound bound)
    : _request(request),
      _response(response),
      _limit(checkedLimit(request, response, bound)),
      _framedTwice(request.getChunkedTransferEncoding() && request.hasContentLength()),
      _contentLength(request.hasContentLength() && !request.getChunkedTransferEncoding()
                         ? request.getContentLength64()
                         : -1),
      _buffer(new Buffer(request.stream(), _limit)),
      _stream(_buffer.get()),
      _budget(_limit) {}

RequestBody::~RequestBody() = default;

bool RequestBody::limitReached() const { return _buffer->limitReached(); }

std::uint64_t RequestBody::charged() const {
    const std::uint64_t opened = _limit + _widened < _limit ? UINT64_MAX : _limit + _widened;
    const std::uint64_t left = ReadBudget::remaining();
    return left < opened ? opened - left : 0;
}

void RequestBody::widen(std::uint64_t bytes) {
    _buffer->widen(bytes);
    ReadBudget::widen(bytes);
    const std::uint64_t widened = _widened + bytes;
    _widened = widened < bytes ? UINT64_MAX : widened;
    const std::uint64_t bound = _limit + _widened < _limit ? UINT64_MAX : _limit + _widened;
    checkLength(_request, _response, bound, _limit);
}

bool RequestBody::ended() const {
    if (_framedTwice) return false;
    // A declared length is compared without touching the connection; any
    // other body is known to have ended only once its source said so.
    if (_contentLength >= 0) return _buffer->consumed() == static_cast<std::uint64_t>(_contentLength);
    return _buffer->sourceEnded();
}

bool RequestBody::present(const Poco::Net::HTTPServerRequest& request) {
    if (request.getChunkedTransferEncoding()) return true;
    if (request.hasContentLength()) return request.getContentLength64() != 0;
    // Framed as the connection frames it.
    return RequestHead::bodyRunsToEnd(request);
}

}  // namespace vexa_server
