/*
 * Tests how JsonSerializer writes JSON text. The tests cover the escapes of strings and keys, the
 * repair of bytes that are not UTF-8, and the texts of doubles, integers, chars, booleans and
 * null. They also cover the tree operations setValue, addNameValue, setArray, setObject and
 * toString. withValue wraps one value as {"v": value}, so each case compares the whole text. Most
 * cases also pass the text through expectParses, so every expected form is known to be JSON that
 * the Poco parser accepts. The static quote is checked beside the writer and must give the same
 * text for a string.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include "model/JsonSerializer.h"
#include "model/Module.h"
#include "model/Response.h"
#include "tests/model/JsonTestUtil.h"
#include "tests/support/StrictUtf8.h"

using namespace vexa_server;
using json_test::expectParses;

namespace {

// The text of {"v": value} as the writer makes it.
std::string withValue(const Poco::Dynamic::Var& value) {
    JsonSerializer serializer;
    // A plain Object, without the flag that keeps insertion order, so keys are written in byte
    // order.
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object();
    serializer.setValue(root, "v", value);
    return serializer.toString(root);
}

}  // namespace

TEST(JsonSerializer, StringEscapes) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a/b", R"("a\/b")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string(1, '\0'), R"("\u0000")"},
        {"\x01", R"("\u0001")"},
        {"\x1f", R"("\u001f")"},
        {"\x0b", R"("\u000b")"},
        // DEL and bytes from 0x80 up are no control characters of JSON: UTF-8
        // passes through as it is.
        {"\x7f", "\"\x7f\""},
        {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
    };
    // Each case is checked three ways: the exact text from the tree writer, that the text parses,
    // and that quote alone gives the same quoted form.
    for (const auto& c : cases) {
        const std::string text = withValue(c.text);
        EXPECT_EQ("{\"v\":" + c.written + "}", text) << c.written;
        expectParses(text, c.written);
        EXPECT_EQ(c.written, JsonSerializer::quote(c.text));
    }
}

// Any peer may name a job or a module with bytes that are not UTF-8; the text
// stays UTF-8 for strict readers, each maximal ill-formed subsequence written
// as one U+FFFD, and the UTF-8 around it as it is.
TEST(JsonSerializer, BytesThatAreNotUtf8BecomeOneReplacementEach) {
    // The bytes written in place of each ill-formed subsequence.
    const std::string r = "\xEF\xBF\xBD";
    // Eight sequences of two, three and four bytes, separated by spaces, all of which must come
    // out unchanged.
    const std::string wellFormed =
        "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xed\x9f\xbf \xee\x80\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf";
    struct Case {
        const char* what;
        std::string text;
        std::string written;  // between the quotation marks
    };
    // A cut-short sequence whose bytes so far could still be valid becomes one replacement:
    // "\xe2\x82" before "x" gives r then "x". A lead whose next byte can never follow it gives one
    // replacement per byte. For example, the overlong "\xe0\x80\xaf" gives three, and "\xf5\x80"
    // gives two. A lead followed by another lead loses only itself, so "\xc3\xc3\xa9" keeps the
    // second, well-formed pair.
    const std::vector<Case> cases = {
        {"a byte that begins no sequence", "job \xff", "job " + r},
        {"a lone continuation byte", "a\x80" "b", "a" + r + "b"},
        {"continuation bytes, one each", "\x80\xbf", r + r},
        {"a two-byte start at the end", "caf\xc3", "caf" + r},
        {"a three-byte start cut short, as one", "\xe2\x82x", r + "x"},
        {"a four-byte start cut short, as one", "\xf0\x9f\x98", r},
        {"a start before another start", "\xc3\xc3\xa9", r + "\xc3\xa9"},
        {"an overlong two-byte form", "\xc0\xaf", r + r},
        {"an overlong three-byte form", "\xe0\x80\xaf", r + r + r},
        {"an overlong four-byte form", "\xf0\x8f\xbf\xbf", r + r + r + r},
        {"a surrogate", "\xed\xa0\x80", r + r + r},
        {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"a lead byte past F4", "\xf5\x80", r + r},
        {"the example of the Unicode standard", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
        {"escapes beside", "\"\xff/\x01", "\\\"" + r + "\\/\\u0001"},
        // Every length, at the edges of its ranges, passes as it is.
        {"well-formed sequences", wellFormed, wellFormed},
        {"U+2028 and U+FFFD itself", "\xe2\x80\xa8" + r, "\xe2\x80\xa8" + r},
    };
    // firstNonUtf8 returning npos means the whole written text, braces and key included, is valid
    // UTF-8.
    for (const auto& c : cases) {
        const std::string text = withValue(c.text);
        EXPECT_EQ("{\"v\":\"" + c.written + "\"}", text) << c.what;
        EXPECT_EQ(std::string::npos, vexa_test::firstNonUtf8(text)) << c.what;
        expectParses(text, c.what);
        EXPECT_EQ("\"" + c.written + "\"", JsonSerializer::quote(c.text)) << c.what;
    }
}

// Entities keep the bytes they were given; only their JSON text changes.
TEST(JsonSerializer, EntityFormsOfTextsThatAreNotUtf8AreUtf8) {
    // Each of the three texts of the module holds a different ill-formed shape. The expected form
    // replaces each of them, while getName still returns the raw "m\xff".
    const std::string r = "\xEF\xBF\xBD";
    Module module("m\xff", "1.\xc0", 3, "d\xed\xa0\x80");
    EXPECT_EQ("{\"error\":\"\",\"moduleDescription\":\"d" + r + r + r + "\",\"moduleName\":\"m" + r +
                  "\",\"moduleType\":3,\"moduleVersion\":\"1." + r + "\",\"status\":0}",
              module.toJSON());
    EXPECT_EQ("m\xff", module.getName());
    Response failure;
    failure.setStatus(true);
    failure.setError("Can not find JobStatus for job uuid : \xfe");
    EXPECT_EQ("{\"error\":\"Can not find JobStatus for job uuid : " + r + "\",\"status\":\"\\u0001\"}", failure.toJSON());
    EXPECT_EQ("Can not find JobStatus for job uuid : \xfe", failure.getError());
}

// Keys go through the same escaping as values: "/" becomes "\/" and the quotation mark becomes \".
TEST(JsonSerializer, KeysAreEscapedLikeValues) {
    EXPECT_EQ(R"({"a\/b\"c":1})", [] {
        JsonSerializer serializer;
        Poco::JSON::Object::Ptr root = new Poco::JSON::Object();
        serializer.setValue(root, "a/b\"c", 1);
        return serializer.toString(root);
    }());
}

// Doubles take their shortest form; one that JSON cannot carry is 0, so the
// text still parses.
TEST(JsonSerializer, DoubleTexts) {
    struct Case {
        double value;
        std::string written;
    };
    // The cases mark where the text switches to an exponent: 999999999999999 is written plainly
    // but 1e15 as "1e+15", and 1e-15 is plain but 2.5e-16 is not. -0.0 is written "0", and 1/3
    // shows the 16 digits needed to read back the same double.
    const std::vector<Case> cases = {
        {0.0, "0"},
        {-0.0, "0"},
        {2.0, "2"},
        {1.5, "1.5"},
        {0.25, "0.25"},
        {-2.5, "-2.5"},
        {1234.5, "1234.5"},
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {999999999999999.0, "999999999999999"},
        {1e15, "1e+15"},
        {-1e15, "-1e+15"},
        {1e-15, "0.000000000000001"},
        {2.5e-16, "2.5e-16"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
        {-std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& c : cases) {
        const std::string text = withValue(c.value);
        EXPECT_EQ("{\"v\":" + c.written + "}", text) << c.written;
        expectParses(text, c.written);
    }
}

TEST(JsonSerializer, IntegerCharAndBooleanTexts) {
    struct Case {
        Poco::Dynamic::Var value;
        std::string written;
    };
    const std::vector<Case> cases = {
        {0, "0"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
        // A char is a one-character string, never a number.
        {'\x01', R"("\u0001")"},
        {'\0', R"("\u0000")"},
        {'A', R"("A")"},
        {true, "true"},
        {Poco::Dynamic::Var(), "null"},
    };
    for (const auto& c : cases) {
        const std::string text = withValue(c.value);
        EXPECT_EQ("{\"v\":" + c.written + "}", text) << c.written;
        expectParses(text, c.written);
    }
}

// Keys are set as b, a, c, empty but written a, b, c, empty, and the nested z and y come out as y,
// z. Setting "b" twice keeps one key holding the later value. addNameValue appends
// {"name","value"} objects in call order. toString also takes an array as its root.
TEST(JsonSerializer, WriterOperationsBuildTheTree) {
    JsonSerializer serializer;
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object();
    serializer.setValue(root, "b", 1);
    serializer.setValue(root, "b", "replaced");
    Poco::JSON::Array::Ptr pairs = new Poco::JSON::Array();
    serializer.addNameValue(pairs, "zeta", 1.5);
    serializer.addNameValue(pairs, "alpha", "x");
    serializer.setArray(root, "a", pairs);
    Poco::JSON::Object::Ptr nested = new Poco::JSON::Object();
    serializer.setValue(nested, "z", 0);
    serializer.setValue(nested, "y", "");
    serializer.setObject(root, "c", nested);
    serializer.setArray(root, "empty", new Poco::JSON::Array());

    const std::string text = serializer.toString(root);
    EXPECT_EQ(R"({"a":[{"name":"zeta","value":1.5},{"name":"alpha","value":"x"}],"b":"replaced",)"
              R"("c":{"y":"","z":0},"empty":[]})",
              text);
    expectParses(text, "tree");
    EXPECT_EQ(R"([{"name":"zeta","value":1.5},{"name":"alpha","value":"x"}])", serializer.toString(pairs));
    expectParses(serializer.toString(pairs), "array root");
}

// A name-value pair keeps the order it was set in, not byte order.
TEST(JsonSerializer, ObjectThatKeepsInsertionOrderIsWrittenInThatOrder) {
    JsonSerializer serializer;
    // JSON_PRESERVE_KEY_ORDER writes "value" before "name", the reverse of byte order.
    Poco::JSON::Object::Ptr ordered = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    serializer.setValue(ordered, "value", 1);
    serializer.setValue(ordered, "name", 2);
    EXPECT_EQ(R"({"value":1,"name":2})", serializer.toString(ordered));
}
