#include "model/BinaryParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <ostream>

#include <Poco/BinaryReader.h>
#include <Poco/BinaryWriter.h>
#include <Poco/ByteOrder.h>
#include <Poco/Exception.h>
#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/Limits.h"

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

// Reads exactly n bytes; false on a short read or any stream exception.
bool readExact(std::istream& in, char* dst, std::size_t n) noexcept {
    try {
        while (n > 0) {
            const auto step = static_cast<std::streamsize>(
                std::min<std::size_t>(n, std::numeric_limits<std::streamsize>::max()));
            in.read(dst, step);
            const auto got = static_cast<std::size_t>(in.gcount());
            if (got == 0 || in.fail()) return false;
            dst += got;
            n -= got;
        }
        return true;
    } catch (...) {
        return false;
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
        while (got < bytes) {
            if (got == capacity) {
                capacity = std::min(bytes, capacity * 2);
                char* grown = static_cast<char*>(std::realloc(buffer, capacity + tail + 1));
                if (!grown) {
                    std::free(buffer);
                    return nullptr;
                }
                buffer = grown;
                adviseHugePages(buffer, capacity);
            }
            in.read(buffer + got, static_cast<std::streamsize>(capacity - got));
            const auto n = static_cast<std::size_t>(in.gcount());
            got += n;
            if (got < capacity && (n == 0 || in.fail())) {
                std::free(buffer);
                return nullptr;
            }
        }
        std::memset(buffer + bytes, 0, tail);
        return buffer;
    } catch (...) {
        return nullptr;
    }
}

template <class T>
std::shared_ptr<T> adopt(char* buffer) {
    return std::shared_ptr<T>(reinterpret_cast<T*>(buffer), [](T* p) { std::free(p); });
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

constexpr bool kHostIsBigEndian =
#if defined(POCO_ARCH_BIG_ENDIAN)
    true;
#else
    false;
#endif

}  // namespace

BinaryParser::BinaryParser(std::ostream& out, bool networkByteOrder)
    : _writer(new Poco::BinaryWriter(out, networkByteOrder ? Poco::BinaryWriter::BIG_ENDIAN_BYTE_ORDER
                                                           : Poco::BinaryWriter::NATIVE_BYTE_ORDER)),
      _networkByteOrder(networkByteOrder) {}

BinaryParser::BinaryParser(std::istream& in, bool networkByteOrder)
    : _reader(new Poco::BinaryReader(in, networkByteOrder ? Poco::BinaryReader::BIG_ENDIAN_BYTE_ORDER
                                                          : Poco::BinaryReader::NATIVE_BYTE_ORDER)),
      _networkByteOrder(networkByteOrder) {}

BinaryParser::~BinaryParser() = default;

Poco::BinaryWriter& BinaryParser::writer() {
    if (!_writer) fail("Failed binary serialize. Poco BinaryWriter is empty");
    return *_writer;
}

Poco::BinaryReader& BinaryParser::reader() {
    if (!_reader) fail("Failed binary deserialize. Poco BinaryReader is empty");
    return *_reader;
}

template <class T>
void BinaryParser::writeScalar(T value) {
    Poco::BinaryWriter& w = writer();
    bool ok = false;
    try {
        w << Kind<T>::tag << value;
        ok = !w.stream().fail();
    } catch (...) {
    }
    if (!ok) fail(scalarText<T>("serialize", "Unexpected exception"));
}

template <class T>
void BinaryParser::readScalar(T& value) {
    Poco::BinaryReader& r = reader();
    char tag = 0;
    if (!readExact(r.stream(), &tag, 1) || tag != Kind<T>::tag) {
        fail(scalarText<T>("deserialize", "Incorrect data type"));
    }
    bool ok = false;
    try {
        r >> value;
        ok = !r.stream().fail();
    } catch (...) {
    }
    if (!ok) fail(scalarText<T>("deserialize", "Unexpected exception"));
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
    if (!text) {
        writer();
        fail("Failed binary serialize. Incorrect string length");
    }
    serialize(std::string(text));
}

void BinaryParser::serialize(const std::string& text) {
    Poco::BinaryWriter& w = writer();
    if (text.size() > static_cast<std::size_t>(Limits::kMaxWireCount)) {
        fail("Failed binary serialize. Incorrect string length");
    }
    bool ok = false;
    try {
        w << kStringTag << static_cast<int>(text.size());
        if (!text.empty()) w.writeRaw(text.data(), static_cast<std::streamsize>(text.size()));
        ok = !w.stream().fail();
    } catch (...) {
    }
    if (!ok) fail("Failed string value binary serialize. Unexpected exception");
}

void BinaryParser::readString(std::shared_ptr<char>& text) {
    Poco::BinaryReader& r = reader();
    static const std::string unexpected = "Failed string value binary deserialize. Unexpected exception";
    char tag = 0;
    if (!readExact(r.stream(), &tag, 1) || tag != kStringTag) {
        fail("Failed string value binary deserialize. Incorrect data type");
    }
    int length = 0;
    bool ok = false;
    try {
        r >> length;
        ok = !r.stream().fail();
    } catch (...) {
    }
    if (!ok) fail(unexpected);
    if (length < 0) fail("Failed string value binary deserialize. Incorrect string length");
    char* buffer = readBlock(r.stream(), static_cast<std::size_t>(length), 1);
    if (!buffer) fail(unexpected);
    text = adopt<char>(buffer);
}

void BinaryParser::deserialize(std::shared_ptr<char>& text) { readString(text); }

void BinaryParser::deserialize(std::string& text) {
    std::shared_ptr<char> buffer;
    readString(buffer);
    text.assign(buffer.get());
}

template <class T>
void BinaryParser::writeArray(const T* values, int count) {
    Poco::BinaryWriter& w = writer();
    if (count <= 0) fail("Failed binary serialize. Incorrect array length");
    bool ok = false;
    try {
        w << Kind<T>::arrayTag << count << static_cast<char>(values ? 1 : 0);
        if (values) {
            const std::size_t n = static_cast<std::size_t>(count);
            if (sizeof(T) == 1 || _networkByteOrder == kHostIsBigEndian) {
                w.writeRaw(reinterpret_cast<const char*>(values), static_cast<std::streamsize>(n * sizeof(T)));
            } else {
                // Swap through a buffer small enough to stay in the L1 cache
                // between the swap and the write.
                constexpr std::size_t kBatch = 8192 / sizeof(T);
                T batch[kBatch];
                for (std::size_t done = 0; done < n; done += kBatch) {
                    const std::size_t m = std::min(kBatch, n - done);
                    swapCopy(values + done, batch, m);
                    w.writeRaw(reinterpret_cast<const char*>(batch), static_cast<std::streamsize>(m * sizeof(T)));
                }
            }
        }
        ok = !w.stream().fail();
    } catch (...) {
    }
    if (!ok) fail(arrayText<T>("serialize", "Unexpected exception"));
}

template <class T>
void BinaryParser::readArray(std::shared_ptr<T>& values, int& count) {
    Poco::BinaryReader& r = reader();
    const std::string unexpected = arrayText<T>("deserialize", "Unexpected exception");
    char tag = 0;
    if (!readExact(r.stream(), &tag, 1) || tag != Kind<T>::arrayTag) {
        fail(arrayText<T>("deserialize", "Incorrect data type"));
    }
    bool ok = false;
    try {
        r >> count;
        ok = !r.stream().fail();
    } catch (...) {
    }
    if (!ok) fail(unexpected);
    if (count <= 0) fail(arrayText<T>("deserialize", "Incorrect array length"));
    char present = 0;
    if (!readExact(r.stream(), &present, 1)) fail(unexpected);
    if (present == 0) return;
    const std::size_t n = static_cast<std::size_t>(count);
    char* buffer = readBlock(r.stream(), n * sizeof(T), 0);
    if (!buffer) fail(unexpected);
    if (sizeof(T) > 1 && _networkByteOrder != kHostIsBigEndian) {
        swapCopy(reinterpret_cast<const T*>(buffer), reinterpret_cast<T*>(buffer), n);
    }
    values = adopt<T>(buffer);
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

}  // namespace VEXA_NS
