#include "model/Printable.h"

#include "model/Limits.h"

namespace VEXA_NS {

std::string printable(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            out += c;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string quoted(const std::string& text) {
    if (text.size() <= Limits::kQuotedText) return text;
    const auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    // The cut falls before the first byte of a UTF-8 sequence, which is at
    // most three bytes back; a text that is no UTF-8 is cut at the bound.
    std::size_t back = 0;
    while (back < 3 && continues(Limits::kQuotedText - back)) ++back;
    const std::size_t cut = continues(Limits::kQuotedText - back) ? Limits::kQuotedText : Limits::kQuotedText - back;
    return text.substr(0, cut) + "...(" + std::to_string(text.size()) + " bytes)";
}

}  // namespace VEXA_NS
