// How a peer's text is quoted in error texts and log lines: whole while it
// is short, else cut with its length noted, never inside a UTF-8 sequence.

#include <string>

#include <gtest/gtest.h>

#include "model/Limits.h"
#include "model/Printable.h"

using namespace vexa_server;

TEST(Printable, QuotedCutsLongTextsAndNotesTheirWholeLength) {
    // Every case is built around the quoting bound, so the expectations hold whatever value it
    // has.
    const std::size_t bound = Limits::kQuotedText;
    const std::string a(bound, 'a');
    const std::string twoBytes = "\xC3\xA9";           // U+00E9
    const std::string fourBytes = "\xF0\x9F\x98\x80";  // U+1F600
    const struct {
        const char* what;
        // With bound B, a prefix of B-1 bytes followed by a two-byte character ends at byte B+1.
        // The character is dropped, so only the prefix stays and the note gives B+2 bytes. With a
        // B-2 prefix the character ends exactly at B and is kept. A four-byte character after B-1
        // bytes is dropped whole, and the note gives B+3.
        std::string text;
        // A cut keeps at most B bytes and notes the whole input length. Bytes that are only
        // continuation bytes give no character start to back off to, so the cut falls at the bound
        // itself.
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"at the bound", a, a},
        {"one byte over", a + "b", a + "...(" + std::to_string(bound + 1) + " bytes)"},
        {"far over", std::string(10 * bound, '\x01'),
         std::string(bound, '\x01') + "...(" + std::to_string(10 * bound) + " bytes)"},
        {"a two-byte character across the bound", a.substr(1) + twoBytes + "b",
         a.substr(1) + "...(" + std::to_string(bound + 2) + " bytes)"},
        {"a two-byte character ending at the bound", a.substr(2) + twoBytes + "b",
         a.substr(2) + twoBytes + "...(" + std::to_string(bound + 1) + " bytes)"},
        {"a four-byte character across the bound", a.substr(1) + fourBytes,
         a.substr(1) + "...(" + std::to_string(bound + 3) + " bytes)"},
        {"continuation bytes only: no UTF-8", std::string(bound + 8, '\x80'),
         std::string(bound, '\x80') + "...(" + std::to_string(bound + 8) + " bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, quoted(c.text));
    }
}
