#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa_test {

// The offset of the first sequence in text that strict UTF-8 refuses (a byte
// that begins no sequence, a sequence cut short, an overlong form, a
// surrogate, a code point past U+10FFFF), or std::string::npos when text is
// UTF-8 throughout. It decodes each code point and judges its value, a way of
// its own, so that it does not share a mistake with the writer it checks.
inline std::size_t firstNonUtf8(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        if (lead < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t code = 0;
        std::uint32_t least = 0;  // the smallest code point of that length
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1Fu;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0Fu;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07u;
            least = 0x10000;
        } else {
            return at;
        }
        if (text.size() - at < length) return at;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return at;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return at;
        at += length;
    }
    return std::string::npos;
}

}  // namespace vexa_test
