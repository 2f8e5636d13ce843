#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>

#include "model/JsonSerializer.h"
#include "tests/model/JsonTestUtil.h"

using namespace vexa_server;
using json_test::expectParses;

namespace {

// The text of {"v": value} as the writer makes it.
std::string withValue(const Poco::Dynamic::Var& value) {
    JsonSerializer serializer;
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
    for (const auto& c : cases) {
        const std::string text = withValue(c.text);
        EXPECT_EQ("{\"v\":" + c.written + "}", text) << c.written;
        expectParses(text, c.written);
        EXPECT_EQ(c.written, JsonSerializer::quote(c.text));
    }
}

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
    Poco::JSON::Object::Ptr ordered = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    serializer.setValue(ordered, "value", 1);
    serializer.setValue(ordered, "name", 2);
    EXPECT_EQ(R"({"value":1,"name":2})", serializer.toString(ordered));
}
