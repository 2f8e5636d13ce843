#include "model/BinaryParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>
#include <streambuf>
#include <type_traits>

#include <Poco/ByteOrder.h>
#include <Poco/Exception.h>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/Limits.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

namespace {

template <class T>
struct Kind;
template <>
struct Kind<char> {
    static constexpr char tag = 1;
    static constexpr char arrayTag = 6;
    static constexpr const char* name = "char";
};
template <>
struct Kind<int> {
    static constexpr char tag = 2;
    static constexpr char arrayTag = 7;
    static constexpr const char* name = "int32_t";
};
template <>
struct Kind<std::int64_t> {
    static constexpr char tag = 3;
    static constexpr char arrayTag = 8;
    static constexpr const char* name = "int64_t";
};
template <>
struct Kind<float> {
    static constexpr char tag = 4;
    static constexpr char arrayTag = 9;
    static constexpr const char* name = "float";
};
template <>
struct Kind<double> {
    static constexpr char tag = 5;
    static constexpr char arrayTag = 10;
    static constexpr const char* name = "double";
};

constexpr char kStringTag = 11;

std::string text(const char* kind, const char* direction, const char* what) {
    return std::string("Failed ") + kind + " value binary " + direction + ". " + what;
}

template <class T>
std::string scalarText(const char* direction, const char* what) {
    return text(Kind<T>::name, direction, what);
}

template <class T>
std::string arrayText(const char* direction, const char* what) {
    return text((std::string(Kind<T>::name) + " array").c_str(), direction, what);
}

[[noreturn]] void fail(const std::string& message) { throw Poco::Exception(message); }

// Marks a stream failed the way its own read or write would; a stream set to
// throw on that state must not throw through the codec.
void markFailed(std::ios& stream, std::ios::iostate state) noexcept {
    try {
        stream.setstate(state);
    } catch (...) {
    }
}

// Takes exactly n bytes from the stream's buffer; false on a short read or
// any exception, with the stream's state set as istream::read would set it.
bool readExact(std::istream& in, char* dst, std::size_t n) noexcept {
    if (n == 0) return true;
    try {
        std::streambuf* buffer = in.rdbuf();
        if (!in.good() || !buffer) {
            markFailed(in, std::ios::failbit);
            return false;
        }
        while (n > 0) {
            const auto step = static_cast<std::streamsize>(
                std::min<std::size_t>(n, std::numeric_limits<std::streamsize>::max()));
            if (buffer->sgetn(dst, step) != step) {
                markFailed(in, std::ios::eofbit | std::ios::failbit);
                return false;
            }
            dst += step;
            n -= static_cast<std::size_t>(step);
        }
        return true;
    } catch (...) {
        markFailed(in, std::ios::badbit);
        return false;
    }
}

// Puts n bytes to the stream's buffer; false when it took fewer or threw.
bool writeExact(std::ostream& out, const char* src, std::size_t n) noexcept {
    try {
        std::streambuf* buffer = out.rdbuf();
        if (!out.good() || !buffer) {
            markFailed(out, std::ios::failbit);
            return false;
        }
        while (n > 0) {
            const auto step = static_cast<std::streamsize>(
                std::min<std::size_t>(n, std::numeric_limits<std::streamsize>::max()));
            if (buffer->sputn(src, step) != step) {
                markFailed(out, std::ios::badbit);
                return false;
            }
            src += step;
            n -= static_cast<std::size_t>(step);
        }
        return true;
    } catch (...) {
        markFailed(out, std::ios::badbit);
        return false;
    }
}

// The put and get areas of a stream buffer, reached from outside: a small
// item is copied straight into (or out of) the area when it fits, as the
// buffer's own sputn/sgetn would, without a virtual call or a library copy
// per field. Anything that does not fit goes through sputn/sgetn.
struct BufferAreas : std::streambuf {
    static char* pptrOf(std::streambuf& b) { return (b.*&BufferAreas::pptr)(); }
    static char* epptrOf(std::streambuf& b) { return (b.*&BufferAreas::epptr)(); }
    static void pbumpOf(std::streambuf& b, int n) { (b.*&BufferAreas::pbump)(n); }
    static char* gptrOf(std::streambuf& b) { return (b.*&BufferAreas::gptr)(); }
    static char* egptrOf(std::streambuf& b) { return (b.*&BufferAreas::egptr)(); }
    static void gbumpOf(std::streambuf& b, int n) { (b.*&BufferAreas::gbump)(n); }
};

constexpr std::size_t kDirectLimit = 4096;

// Free room for n bytes in the put area, or null. The bytes are built in
// place there (no staging copy) and then committed with advance. state is the
// stream whose buffer this is: a failed stream takes nothing, as with write.
inline char* room(const std::ios& state, std::streambuf* buffer, std::size_t n) {
    if (n > kDirectLimit || !buffer || state.rdstate() != std::ios::goodbit) return nullptr;
    char* p = BufferAreas::pptrOf(*buffer);
    if (!p || static_cast<std::size_t>(BufferAreas::epptrOf(*buffer) - p) < n) return nullptr;
    return p;
}

inline void advance(std::streambuf* buffer, std::size_t n) { BufferAreas::pbumpOf(*buffer, static_cast<int>(n)); }

// The next n unread bytes when the get area holds them, or null.
inline const char* buffered(const std::ios& state, std::streambuf* buffer, std::size_t n) {
    if (!buffer || state.rdstate() != std::ios::goodbit) return nullptr;
    const char* g = BufferAreas::gptrOf(*buffer);
    if (!g || static_cast<std::size_t>(BufferAreas::egptrOf(*buffer) - g) < n) return nullptr;
    return g;
}

inline void consume(std::streambuf* buffer, std::size_t n) { BufferAreas::gbumpOf(*buffer, static_cast<int>(n)); }

constexpr bool kHostIsBigEndian =
#if defined(POCO_ARCH_BIG_ENDIAN)
    true;
#else
    false;
#endif

// A number's bytes in the requested order, and back.
template <class T>
void encode(T value, bool networkByteOrder, char* dst) {
    if constexpr (sizeof(T) == 1) {
        dst[0] = static_cast<char>(value);
    } else {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        Bits bits;
        std::memcpy(&bits, &value, sizeof(T));
        if (networkByteOrder != kHostIsBigEndian) {
            if constexpr (sizeof(T) == 4) {
                bits = __builtin_bswap32(bits);
            } else {
                bits = __builtin_bswap64(bits);
            }
        }
        std::memcpy(dst, &bits, sizeof(T));
    }
}

template <class T>
T decode(const char* src, bool networkByteOrder) {
    if constexpr (sizeof(T) == 1) {
        return static_cast<T>(src[0]);
    } else {
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        Bits bits;
        std::memcpy(&bits, src, sizeof(T));
        if (networkByteOrder != kHostIsBigEndian) {
            if constexpr (sizeof(T) == 4) {
                bits = __builtin_bswap32(bits);
            } else {
                bits = __builtin_bswap64(bits);
            }
        }
        T value;
        std::memcpy(&value, &bits, sizeof(T));
        return value;
    }
}

// A large buffer is filled at once after it is made: huge pages where the
// kernel offers them on request cut its page faults (a fresh 64 MiB buffer
// otherwise costs far more to fault in than to fill).
void adviseHugePages(char* buffer, std::size_t size) noexcept {
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    if (size < 2 * kHugePage) return;
    const auto start = (reinterpret_cast<std::uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Reads `bytes` bytes into a malloc'd buffer followed by `tail` zero bytes.
// The buffer starts at what the stream says it holds (at least one chunk)
// and grows as data arrives, so a lying count costs no more memory than the
// bytes actually sent. Returns null on a short read or allocation failure.
char* readBlock(std::istream& in, std::size_t bytes, std::size_t tail) noexcept {
    try {
        std::streamsize avail = in.rdbuf() ? in.rdbuf()->in_avail() : 0;
        std::size_t capacity =
            std::min(bytes, std::max(Limits::kReadChunk, static_cast<std::size_t>(std::max<std::streamsize>(avail, 0))));
        char* buffer = static_cast<char*>(std::malloc(capacity + tail + 1));
        if (!buffer) return nullptr;
        adviseHugePages(buffer, capacity);
        std::size_t got = 0;
        for (;;) {
            if (!readExact(in, buffer + got, capacity - got)) {
                std::free(buffer);
                return nullptr;
            }
            got = capacity;
            if (got == bytes) break;
            capacity = std::min(bytes, capacity * 2);
            char* grown = static_cast<char*>(std::realloc(buffer, capacity + tail + 1));
            if (!grown) {
                std::free(buffer);
                return nullptr;
            }
            buffer = grown;
            adviseHugePages(buffer, capacity);
        }
        std::memset(buffer + bytes, 0, tail);
        return buffer;
    } catch (...) {
        return nullptr;
    }
}

// Copies count elements from src to dst reversing the bytes of each; src and
// dst may be the same buffer. SSE2 (every x86-64) swaps 16 bytes at a time:
// the element-by-element form would cost more than the copy itself.
template <class T>
void swapCopy(const T* src, T* dst, std::size_t count) {
    if constexpr (sizeof(T) == 1) {
        if (src != dst) std::memcpy(dst, src, count);
    } else {
        const auto* in = reinterpret_cast<const unsigned char*>(src);
        auto* out = reinterpret_cast<unsigned char*>(dst);
        const std::size_t bytes = count * sizeof(T);
        std::size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= bytes; i += 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            // Swap the bytes of each 16-bit lane, then reverse the lanes of each element.
            x = _mm_or_si128(_mm_slli_epi16(x, 8), _mm_srli_epi16(x, 8));
            if constexpr (sizeof(T) == 4) {
                x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
                x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(2, 3, 0, 1));
            } else {
                x = _mm_shufflelo_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
                x = _mm_shufflehi_epi16(x, _MM_SHUFFLE(0, 1, 2, 3));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
        }
#endif
        for (; i < bytes; i += sizeof(T)) {
            if constexpr (sizeof(T) == 4) {
                std::uint32_t w;
                std::memcpy(&w, in + i, 4);
                w = __builtin_bswap32(w);
                std::memcpy(out + i, &w, 4);
            } else {
                std::uint64_t w;
                std::memcpy(&w, in + i, 8);
                w = __builtin_bswap64(w);
                std::memcpy(out + i, &w, 8);
            }
        }
    }
}

}  // namespace

// The message is sound as far as it was read, it only asks for more memory
// than one message may take. A body that really ends short keeps its kind's
// "Unexpected exception" text.
const char* const BinaryParser::kOverBudget =
    "Failed binary deserialize. Message needs more memory than max.request.size allows";

BinaryParser::BinaryParser(std::ostream& out, bool networkByteOrder)
    : _out(&out), _in(nullptr), _state(&out), _buffer(out.rdbuf()), _networkByteOrder(networkByteOrder) {}

BinaryParser::BinaryParser(std::istream& in, bool networkByteOrder)
    : _out(nullptr), _in(&in), _state(&in), _buffer(in.rdbuf()), _networkByteOrder(networkByteOrder) {}

BinaryParser::~BinaryParser() = default;

std::ostream& BinaryParser::writer() {
    if (!_out) fail("Failed binary serialize. Poco BinaryWriter is empty");
    return *_out;
}

std::istream& BinaryParser::reader() {
    if (!_in) fail("Failed binary deserialize. Poco BinaryReader is empty");
    return *_in;
}

bool BinaryParser::put(const char* bytes, std::size_t n) {
    if (char* p = room(*_state, _buffer, n)) {
        std::memcpy(p, bytes, n);
        advance(_buffer, n);
        return true;
    }
    return writeExact(*_out, bytes, n);
}

bool BinaryParser::take(char* bytes, std::size_t n) {
    if (n <= kDirectLimit) {
        if (const char* g = buffered(*_state, _buffer, n)) {
            std::memcpy(bytes, g, n);
            consume(_buffer, n);
            return true;
        }
    }
    return readExact(*_in, bytes, n);
}

int BinaryParser::takeByte() {
    char byte = 0;
    return take(&byte, 1) ? static_cast<unsigned char>(byte) : -1;
}

template <class T>
void BinaryParser::writeScalar(T value) {
    writer();
    if (char* p = room(*_state, _buffer, 1 + sizeof(T))) {
        p[0] = Kind<T>::tag;
        encode(value, _networkByteOrder, p + 1);
        advance(_buffer, 1 + sizeof(T));
        return;
    }
    char item[1 + sizeof(T)];
    item[0] = Kind<T>::tag;
    encode(value, _networkByteOrder, item + 1);
    if (!put(item, sizeof(item))) fail(scalarText<T>("serialize", "Unexpected exception"));
}

template <class T>
void BinaryParser::readScalar(T& value) {
    reader();
    // A scalar costs nothing of its own, but charges what the readers owe.
    if (!ReadBudget::take(0)) fail(kOverBudget);
    // Tag and body at once when both are in the get area; a wrong tag is
    // consumed alone, as the item-by-item read below would leave it.
    if (const char* item = buffered(*_state, _buffer, 1 + sizeof(T))) {
        if (item[0] != Kind<T>::tag) {
            consume(_buffer, 1);
            fail(scalarText<T>("deserialize", "Incorrect data type"));
        }
        value = decode<T>(item + 1, _networkByteOrder);
        consume(_buffer, 1 + sizeof(T));
        return;
    }
    const int tag = takeByte();
    if (tag < 0 || static_cast<char>(tag) != Kind<T>::tag) {
        fail(scalarText<T>("deserialize", "Incorrect data type"));
    }
    char body[sizeof(T)];
    if (!take(body, sizeof(T))) fail(scalarText<T>("deserialize", "Unexpected exception"));
    value = decode<T>(body, _networkByteOrder);
}

void BinaryParser::serialize(char value) { writeScalar(value); }
void BinaryParser::serialize(int value) { writeScalar(value); }
void BinaryParser::serialize(std::int64_t value) { writeScalar(value); }
void BinaryParser::serialize(float value) { writeScalar(value); }
void BinaryParser::serialize(double value) { writeScalar(value); }

void BinaryParser::deserialize(char& value) { readScalar(value); }
void BinaryParser::deserialize(int& value) { readScalar(value); }
void BinaryParser::deserialize(std::int64_t& value) { readScalar(value); }
void BinaryParser::deserialize(float& value) { readScalar(value); }
void BinaryParser::deserialize(double& value) { readScalar(value); }

void BinaryParser::serialize(const char* text) {
    writer();
    if (!text) fail("Failed binary serialize. Incorrect string length");
    writeString(text, std::strlen(text));
}

void BinaryParser::serialize(const std::string& text) {
    writer();
    writeString(text.data(), text.size());
}

void BinaryParser::writeString(const char* bytes, std::size_t size) {
    if (size > static_cast<std::size_t>(Limits::kMaxWireCount)) {
        fail("Failed binary serialize. Incorrect string length");
    }
    constexpr std::size_t kHead = 5;
    if (char* p = room(*_state, _buffer, kHead + size)) {
        p[0] = kStringTag;
        encode(static_cast<int>(size), _networkByteOrder, p + 1);
        if (size > 0) std::memcpy(p + kHead, bytes, size);
        advance(_buffer, kHead + size);
        return;
    }
    char head[kHead];
    head[0] = kStringTag;
    encode(static_cast<int>(size), _networkByteOrder, head + 1);
    const bool ok = put(head, kHead) && (size == 0 || put(bytes, size));
    if (!ok) fail("Failed string value binary serialize. Unexpected exception");
}

std::size_t BinaryParser::readStringHead() {
    reader();
    if (const char* head = buffered(*_state, _buffer, 5)) {
        if (head[0] != kStringTag) {
            consume(_buffer, 1);
            fail("Failed string value binary deserialize. Incorrect data type");
        }
        const int length = decode<int>(head + 1, _networkByteOrder);
        consume(_buffer, 5);
        if (length < 0) fail("Failed string value binary deserialize. Incorrect string length");
        return static_cast<std::size_t>(length);
    }
    const int tag = takeByte();
    if (tag < 0 || static_cast<char>(tag) != kStringTag) {
        fail("Failed string value binary deserialize. Incorrect data type");
    }
    char body[4];
    if (!take(body, sizeof(body))) fail("Failed string value binary deserialize. Unexpected exception");
    const int length = decode<int>(body, _networkByteOrder);
    if (length < 0) fail("Failed string value binary deserialize. Incorrect string length");
    return static_cast<std::size_t>(length);
}

void BinaryParser::deserialize(std::shared_ptr<char>& text) {
    const std::size_t length = readStringHead();
    if (!ReadBudget::take(ReadBudget::heapBlock(length + 1))) fail(kOverBudget);
    char* buffer = readBlock(*_in, length, 1);
    if (!buffer) fail("Failed string value binary deserialize. Unexpected exception");
    text = std::shared_ptr<char>(buffer, FreeDeleter());
}

void BinaryParser::deserialize(std::string& text) {
    const std::size_t length = readStringHead();
    if (!ReadBudget::take(ReadBudget::text(length))) fail(kOverBudget);
    // The target changes only once the whole item has arrived. A text that
    // is already in the get area is taken from there; other short texts
    // (names, ids) are read on the stack.
    if (const char* g = buffered(*_state, _buffer, length)) {
        const void* nul = std::memchr(g, 0, length);
        text.assign(g, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - g) : length);
        consume(_buffer, length);
        return;
    }
    char small[256];
    if (length <= sizeof(small)) {
        if (!take(small, length)) fail("Failed string value binary deserialize. Unexpected exception");
        text.assign(small, strnlen(small, length));
        return;
    }
    Buffer<char> buffer(readBlock(*_in, length, 1));
    if (!buffer) fail("Failed string value binary deserialize. Unexpected exception");
    text.assign(buffer.get());
}

template <class T>
void BinaryParser::writeArray(const T* values, int count) {
    writer();
    if (count <= 0) fail("Failed binary serialize. Incorrect array length");
    char head[6];
    head[0] = Kind<T>::arrayTag;
    encode(count, _networkByteOrder, head + 1);
    head[5] = static_cast<char>(values ? 1 : 0);
    bool ok = put(head, sizeof(head));
    if (ok && values) {
        const std::size_t n = static_cast<std::size_t>(count);
        if (sizeof(T) == 1 || _networkByteOrder == kHostIsBigEndian) {
            ok = put(reinterpret_cast<const char*>(values), n * sizeof(T));
        } else {
            // Swap through a buffer small enough to stay in the L1 cache
            // between the swap and the write.
            constexpr std::size_t kBatch = 8192 / sizeof(T);
            T batch[kBatch];
            for (std::size_t done = 0; ok && done < n; done += kBatch) {
                const std::size_t m = std::min(kBatch, n - done);
                swapCopy(values + done, batch, m);
                ok = put(reinterpret_cast<const char*>(batch), m * sizeof(T));
            }
        }
    }
    if (!ok) fail(arrayText<T>("serialize", "Unexpected exception"));
}

template <class T>
void BinaryParser::readArray(Buffer<T>& values, int& count) {
    reader();
    const auto unexpected = [] { return arrayText<T>("deserialize", "Unexpected exception"); };
    const int tag = takeByte();
    if (tag < 0 || static_cast<char>(tag) != Kind<T>::arrayTag) {
        fail(arrayText<T>("deserialize", "Incorrect data type"));
    }
    char body[4];
    if (!take(body, sizeof(body))) fail(unexpected());
    count = decode<int>(body, _networkByteOrder);
    if (count <= 0) fail(arrayText<T>("deserialize", "Incorrect array length"));
    const int present = takeByte();
    if (present < 0) fail(unexpected());
    const std::size_t n = static_cast<std::size_t>(count);
    const std::size_t bytes = present == 0 ? 0 : n * sizeof(T);
    // Charged before the elements arrive: an array announced larger than
    // what remains of the budget is refused before its bytes are read.
    if (!ReadBudget::take(bytes == 0 ? 0 : ReadBudget::heapBlock(bytes + 1))) fail(kOverBudget);
    if (present == 0) return;
    char* buffer = readBlock(*_in, bytes, 0);
    if (!buffer) fail(unexpected());
    if (sizeof(T) > 1 && _networkByteOrder != kHostIsBigEndian) {
        swapCopy(reinterpret_cast<const T*>(buffer), reinterpret_cast<T*>(buffer), n);
    }
    values.reset(reinterpret_cast<T*>(buffer));
}

template <class T>
void BinaryParser::readArray(std::shared_ptr<T>& values, int& count) {
    Buffer<T> buffer;
    readArray(buffer, count);
    if (buffer) values = std::shared_ptr<T>(std::move(buffer));
}

void BinaryParser::serializeArray(const char* values, int count) { writeArray(values, count); }
void BinaryParser::serializeArray(const int* values, int count) { writeArray(values, count); }
void BinaryParser::serializeArray(const std::int64_t* values, int count) { writeArray(values, count); }
void BinaryParser::serializeArray(const float* values, int count) { writeArray(values, count); }
void BinaryParser::serializeArray(const double* values, int count) { writeArray(values, count); }

void BinaryParser::deserializeArray(std::shared_ptr<char>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(std::shared_ptr<int>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(std::shared_ptr<std::int64_t>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(std::shared_ptr<float>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(std::shared_ptr<double>& values, int& count) { readArray(values, count); }

void BinaryParser::deserializeArray(Buffer<char>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(Buffer<int>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(Buffer<std::int64_t>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(Buffer<float>& values, int& count) { readArray(values, count); }
void BinaryParser::deserializeArray(Buffer<double>& values, int& count) { readArray(values, count); }

}  // namespace VEXA_NS
