/*
 * Builds tagged items by hand, independent of the codec under test: a tag byte, then a fixed-width
 * field in the chosen byte order, or for strings a 4-byte count and the characters.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Tagged items written by hand, independent of the codec under test, for
// golden-byte comparisons in either byte order (be: big-endian).
namespace wire {

using Bytes = std::vector<unsigned char>;

// Takes the left operand by value and appends to that copy, so neither input changes.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Places byte i (bits 8i and up) at index i, or at size-1-i for big-endian. For example, raw(258,
// 4, true) gives 00 00 01 02.
inline Bytes raw(std::uint64_t value, int size, bool be) {
    Bytes out(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        const unsigned char byte = static_cast<unsigned char>(value >> (8 * i));
        out[static_cast<std::size_t>(be ? size - 1 - i : i)] = byte;
    }
    return out;
}

inline Bytes ch(unsigned char value) { return Bytes{1, value}; }
inline Bytes i32(std::int32_t value, bool be) { return Bytes{2} + raw(static_cast<std::uint32_t>(value), 4, be); }
inline Bytes i64(std::int64_t value, bool be) { return Bytes{3} + raw(static_cast<std::uint64_t>(value), 8, be); }
// Copies the double's bit pattern into an integer, so raw can order its bytes.
inline Bytes f64(double value, bool be) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return Bytes{5} + raw(bits, 8, be);
}
// No terminator is written. The count is value.size().
inline Bytes str(const std::string& value, bool be) {
    return Bytes{11} + raw(static_cast<std::uint32_t>(value.size()), 4, be) + Bytes(value.begin(), value.end());
}

inline std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace wire
