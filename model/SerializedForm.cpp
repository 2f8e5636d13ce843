/*
 * Serializes an object into one string by running its writer twice through two stream buffers that
 * share a chunking base. Small writes gather in a 4096-byte stack chunk and reach take() when the
 * chunk fills or is flushed; writes too large for the chunk bypass it. Counter only adds up the
 * lengths take() receives, and Appender appends the bytes to the caller's string. write() runs the
 * callback through a Counter to reserve the string, then through an Appender, and flushes the
 * Appender at the end.
 */
#include "model/SerializedForm.h"

#include <cstddef>
#include <ostream>
#include <streambuf>

namespace VEXA_NS {

namespace {

// Small items are gathered in a put area on the stack and handed on a chunk
// at a time; a large item is handed on at once.
class ChunkBuffer : public std::streambuf {
public:
    // The whole chunk is the put area; bytes between pbase() and pptr() have not yet been taken.
    ChunkBuffer() { setp(_chunk, _chunk + sizeof(_chunk)); }

    void flush() {
        const std::ptrdiff_t pending = pptr() - pbase();
        if (pending > 0) take(pbase(), static_cast<std::size_t>(pending));
        // Resetting pptr to the start empties the chunk; otherwise the next write would find no
        // room and overflow again.
        setp(_chunk, _chunk + sizeof(_chunk));
    }

protected:
    virtual void take(const char* bytes, std::size_t n) = 0;

    int_type overflow(int_type c) override {
        flush();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        // not_eof keeps the stream from treating an eof argument as a failed write.
        return traits_type::not_eof(c);
    }

    // Pending bytes are flushed before new ones are taken, so order is kept. Example: 100 pending,
    // n = 5000: flush 100, then 5000 goes straight to take; n = 3000 with 2000 free: flush, then
    // copy into the chunk.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        if (n <= epptr() - pptr()) {
            traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
            return n;
        }
        flush();
        // After the flush the chunk is empty, so anything smaller than it fits.
        if (static_cast<std::size_t>(n) < sizeof(_chunk)) {
            traits_type::copy(pptr(), s, static_cast<std::size_t>(n));
            pbump(static_cast<int>(n));
        } else {
            take(s, static_cast<std::size_t>(n));
        }
        return n;
    }

    int sync() override {
        flush();
        return 0;
    }

private:
    char _chunk[4096];
};

class Counter : public ChunkBuffer {
public:
    // Flushes first so bytes still in the chunk are counted.
    std::size_t count() {
        flush();
        return _count;
    }

protected:
    void take(const char*, std::size_t n) override { _count += n; }

private:
    std::size_t _count = 0;
};

class Appender : public ChunkBuffer {
public:
    explicit Appender(std::string& bytes) : _bytes(bytes) {}

protected:
    void take(const char* bytes, std::size_t n) override { _bytes.append(bytes, n); }

private:
    std::string& _bytes;
};

}  // namespace

std::string SerializedForm::write(const std::function<void(std::ostream&)>& serialize) {
    std::string bytes;
    {
        Counter counter;
        std::ostream out(&counter);
        serialize(out);
        // The exact size from the first pass.
        bytes.reserve(counter.count());
    }
    Appender appender(bytes);
    std::ostream out(&appender);
    serialize(out);
    // Needed: ChunkBuffer does not flush on destruction, so the last partial chunk would never
    // reach bytes.
    appender.flush();
    return bytes;
}

}  // namespace VEXA_NS
