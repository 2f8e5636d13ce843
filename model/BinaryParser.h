#pragma once

#include <cstdint>
#include <cstdlib>
#include <ios>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// The tagged binary codec over one stream. Each item is a tag byte and a body:
//   1 char, 2 int32, 3 int64, 4 float, 5 double,
//   6..10 arrays of those (int32 count, presence byte, elements),
//   11 string (int32 length, bytes).
// Multi-byte numbers are big-endian when networkByteOrder is true, else in the
// machine's order. The parser keeps no buffer and reads no further than the
// item it is asked for, so nested entities may make their own parsers over the
// same stream in turn. Items go straight to and from the stream's buffer
// (one buffer call per small item, no formatted stream operations), so a list
// of many small items costs little more than its bytes.
//
// Every failure is a Poco::Exception (code 0) with the kind's fixed text. A
// read checks the stream after every count, length, presence byte and body;
// a short read fails with the kind's "Unexpected exception" text. A count
// or length from the wire never sizes memory ahead of the bytes that arrive.
//
// Reads charge the thread's ReadBudget: a string its text, an array with
// elements its buffer (before the elements are read), and every read what
// the entity readers owe for the objects they made. A read that does not fit
// fails, in both builds and for every kind, with "Failed binary deserialize.
// Message needs more memory than max.request.size allows"; an array that
// does not fit is refused before its elements are waited for.
//
// Not thread-safe; made on the stack for one entity's write or read.
class BinaryParser {
public:
    // A buffer that a read hands over whole; released with std::free.
    struct FreeDeleter {
        void operator()(void* p) const noexcept { std::free(p); }
    };
    template <class T>
    using Buffer = std::unique_ptr<T, FreeDeleter>;

    // What every read that the thread's ReadBudget refuses fails with,
    // whatever its kind; readers that charge buffers of their own refuse
    // with it as well.
    static const char* const kOverBudget;

    BinaryParser(std::ostream& out, bool networkByteOrder);
    BinaryParser(std::istream& in, bool networkByteOrder);
    ~BinaryParser();

    BinaryParser(const BinaryParser&) = delete;
    BinaryParser& operator=(const BinaryParser&) = delete;

    void serialize(char value);
    void serialize(int value);
    void serialize(std::int64_t value);
    void serialize(float value);
    void serialize(double value);
    // A NUL-terminated text; a null pointer fails before anything is written.
    void serialize(const char* text);
    // All of the string's bytes, NUL bytes included.
    void serialize(const std::string& text);
    // bool, enums, unsigned and other integer types must be converted
    // explicitly: a silent pick of the int32 overload would change the wire.
    template <class T>
    void serialize(T) = delete;

    void deserialize(char& value);
    void deserialize(int& value);
    void deserialize(std::int64_t& value);
    void deserialize(float& value);
    void deserialize(double& value);
    // A new NUL-terminated buffer of length + 1 bytes replaces what text held.
    void deserialize(std::shared_ptr<char>& text);
    // The text up to its first NUL byte.
    void deserialize(std::string& text);

    // count must be above 0. A null values pointer writes presence byte 0 and
    // no elements.
    void serializeArray(const char* values, int count);
    void serializeArray(const int* values, int count);
    void serializeArray(const std::int64_t* values, int count);
    void serializeArray(const float* values, int count);
    void serializeArray(const double* values, int count);

    // count is set to the count read. With presence byte 0, values is left as
    // it was; otherwise a new buffer of count elements replaces it.
    void deserializeArray(std::shared_ptr<char>& values, int& count);
    void deserializeArray(std::shared_ptr<int>& values, int& count);
    void deserializeArray(std::shared_ptr<std::int64_t>& values, int& count);
    void deserializeArray(std::shared_ptr<float>& values, int& count);
    void deserializeArray(std::shared_ptr<double>& values, int& count);

    // The same reads into a buffer the caller may take over, so a value can
    // keep the bytes where the read put them instead of copying them again.
    void deserializeArray(Buffer<char>& values, int& count);
    void deserializeArray(Buffer<int>& values, int& count);
    void deserializeArray(Buffer<std::int64_t>& values, int& count);
    void deserializeArray(Buffer<float>& values, int& count);
    void deserializeArray(Buffer<double>& values, int& count);

private:
    template <class T>
    void writeScalar(T value);
    template <class T>
    void readScalar(T& value);
    template <class T>
    void writeArray(const T* values, int count);
    template <class T>
    void readArray(Buffer<T>& values, int& count);
    template <class T>
    void readArray(std::shared_ptr<T>& values, int& count);
    void writeString(const char* bytes, std::size_t size);
    // Reads a string item's tag and length; returns the length.
    std::size_t readStringHead();

    // Puts n bytes to the stream; false when the stream took fewer or threw.
    bool put(const char* bytes, std::size_t n);
    // Takes exactly n bytes from the stream; false on a short read or a throw.
    bool take(char* bytes, std::size_t n);
    // The next byte, or -1 when the stream has none.
    int takeByte();

    std::ostream& writer();
    std::istream& reader();

    std::ostream* const _out;
    std::istream* const _in;
    // The stream's state and buffer, looked up once: small items are copied
    // straight into or out of the buffer's put or get area.
    const std::ios* const _state;
    std::streambuf* const _buffer;
    const bool _networkByteOrder;
};

}  // namespace VEXA_NS
