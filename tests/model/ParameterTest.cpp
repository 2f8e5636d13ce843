/*
 * Checks how Parameter is written, read, validated and copied. On the wire a parameter is its
 * name, description and order, a data type byte, a parameter type byte, a global value name and a
 * presence byte. Its value follows only when the presence byte is above zero. Local helpers build
 * these items by hand with BinaryParser, so the reader can be fed codes that the constructor and
 * setters would refuse, and each case pins the exact exception message. Tables drive the refusal
 * and validation cases, where checkValues decides whether a value or a global name is required.
 */
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/Parameter.h"
#include "model/ValueDouble.h"
#include "model/ValueInt.h"
#include "model/ValueIntArray.h"
#include "model/ValueLong.h"
#include "model/ValueString.h"
#include "tests/model/KernelTestUtil.h"

using namespace vexa_server;
using namespace kernel_test;

namespace {

using Bytes = std::vector<unsigned char>;

// Lets results be compared with golden tables written as unsigned byte literals such as 0xff.
Bytes asBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A parameter's own items as a sender might write them, with any codes.
std::string parameterItems(int dataType, int parameterType, const std::string& globalValueName, char isValue) {
    // Writes name "p", description "d" and order 0 in the Parameter wire order. Codes pass through
    // char, so 0xF0 and 0x81 become the bytes the reader sees as -16 and -127.
    std::ostringstream out;
    BinaryParser parser(out, true);
    parser.serialize(std::string("p"));
    parser.serialize(std::string("d"));
    parser.serialize(0);
    parser.serialize(static_cast<char>(dataType));
    parser.serialize(static_cast<char>(parameterType));
    parser.serialize(globalValueName);
    // isValue is only the presence byte; callers append any value items after it themselves.
    parser.serialize(isValue);
    return out.str();
}

std::string valueItems(const std::shared_ptr<Value>& value) {
    std::ostringstream out;
    // Always big-endian, matching the readFailure calls below, which read with true.
    value->serializeBinary(out, true);
    return out.str();
}

}  // namespace

TEST(Parameter, WireFormHasGoldenBytesInBothOrders) {
    Parameter parameter("p", 2, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    parameter.setValue(std::make_shared<ValueInt>(7, "p"));
    // Big-endian: name "p", empty description, order 2, data type byte 2, parameter type byte 1,
    // empty global name and presence 1. Then come the ValueInt's own name "p" and 7.
    EXPECT_EQ((Bytes{11, 0, 0, 0, 1, 'p', 11, 0, 0, 0, 0, 2, 0, 0, 0, 2, 1, 2, 1, 1, 11, 0, 0, 0, 0, 1, 1,
                     11, 0, 0, 0, 1, 'p', 2, 0, 0, 0, 7}),
              asBytes(bytesOf(parameter, true)));
    // Little-endian reverses only the four-byte lengths and integers; the single-byte items stay
    // the same.
    EXPECT_EQ((Bytes{11, 1, 0, 0, 0, 'p', 11, 0, 0, 0, 0, 2, 2, 0, 0, 0, 1, 2, 1, 1, 11, 0, 0, 0, 0, 1, 1,
                     11, 1, 0, 0, 0, 'p', 2, 7, 0, 0, 0}),
              asBytes(bytesOf(parameter, false)));
}

TEST(Parameter, RoundTripsWithValueGlobalNameOrNeither) {
    for (bool nbo : {true, false}) {
        // With neither a value nor a global name, the presence byte is 0 and nothing follows it.
        Parameter bare("bare", 0, DATA_TYPE_INT_ARRAY, PARAMETER_TYPE_OUTPUT, "no value");
        auto back = readAll<Parameter>(bytesOf(bare, nbo), nbo);
        EXPECT_EQ("bare", back->getName());
        EXPECT_EQ("no value", back->getDescription());
        EXPECT_EQ(DATA_TYPE_INT_ARRAY, back->getDataType());
        EXPECT_EQ(PARAMETER_TYPE_OUTPUT, back->getParameterType());
        EXPECT_FALSE(back->getValue());
        EXPECT_TRUE(back->getGlobalValueName().empty());

        // A negative order must survive the four-byte integer in both byte orders.
        Parameter global("g", -3, DATA_TYPE_LONG, PARAMETER_TYPE_INPUT, "");
        global.setGlobalValue("shared");
        back = readAll<Parameter>(bytesOf(global, nbo), nbo);
        EXPECT_EQ(-3, back->getOrder());
        EXPECT_EQ("shared", back->getGlobalValueName());
        EXPECT_FALSE(back->getValue());

        Parameter valued("v", 1, DATA_TYPE_DOUBLE, PARAMETER_TYPE_INPUT_OUTPUT, "");
        valued.setValue(std::make_shared<ValueDouble>(-1.25, "v"));
        back = readAll<Parameter>(bytesOf(valued, nbo), nbo);
        ASSERT_TRUE(back->getValue());
        EXPECT_EQ(-1.25, *static_cast<double*>(back->getValueData()));
        // Writing the read parameter again must reproduce the original bytes exactly.
        EXPECT_EQ(bytesOf(valued, nbo), bytesOf(*back, nbo));
    }
}

TEST(Parameter, ReaderRefusesWhatTheSettersRefuse) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The first two cases show the reader applying setGlobalValue's parameter type check. The "xx"
    // tail gives the unknown type something to read, so the failure comes from the type check and
    // not from the end of the stream. "missing value" ends right after presence byte 1, and its
    // message names a string value even though the declared type is int.
    const std::vector<Case> cases = {
        {"global name on an Output parameter", parameterItems(2, PARAMETER_TYPE_OUTPUT, "g", 0),
         "Failed set global value. Incorrect paramete type"},
        {"global name on an Input_Output parameter", parameterItems(2, PARAMETER_TYPE_INPUT_OUTPUT, "g", 0),
         "Failed set global value. Incorrect paramete type"},
        {"value for an unknown data type", parameterItems(12, PARAMETER_TYPE_INPUT, "", 1) + "xx",
         "Failed deserialize kernel parameter object. Incorrect value type"},
        {"value for data type 0", parameterItems(0, PARAMETER_TYPE_INPUT, "", 1),
         "Failed deserialize kernel parameter object. Incorrect value type"},
        {"value for a negative data type", parameterItems(-1, PARAMETER_TYPE_INPUT, "", 1),
         "Failed deserialize kernel parameter object. Incorrect value type"},
        {"value of another kind than declared",
         parameterItems(3, PARAMETER_TYPE_INPUT, "", 1) + valueItems(std::make_shared<ValueInt>(1, "p")),
         "Failed int64_t value binary deserialize. Incorrect data type"},
        {"missing value", parameterItems(2, PARAMETER_TYPE_INPUT, "", 1),
         "Failed string value binary deserialize. Incorrect data type"},
    };
    // readFailure comes from KernelTestUtil and reads big-endian here.
    for (const auto& c : cases) EXPECT_EQ(c.expected, readFailure<Parameter>(c.bytes, true)) << c.name;
}

TEST(Parameter, PresenceByteOfZeroOrBelowCarriesNoValue) {
    // An unknown data type without a value still reads; validate refuses it later.
    for (char isValue : {char(0), char(-1), char(-128)}) {
        auto back = readAll<Parameter>(parameterItems(12, PARAMETER_TYPE_INPUT, "", isValue), true);
        EXPECT_FALSE(back->getValue());
        EXPECT_EQ(12, back->getDataType());
        // The reader accepts data type 12, but validate(false) still refuses it because 12 is
        // outside the type table.
        EXPECT_FALSE(back->validate(false));
    }
    // Type bytes are signed on the wire.
    auto back = readAll<Parameter>(parameterItems(0xF0, 0x81, "", 0), true);
    // Codes above 127 come back negative, never as large positive numbers.
    EXPECT_EQ(-16, back->getDataType());
    EXPECT_EQ(-127, back->getParameterType());
}

TEST(Parameter, SetValueChecksTheKind) {
    Parameter longParameter("p", 0, DATA_TYPE_LONG, PARAMETER_TYPE_INPUT, "");
    // A wrong kind and nullptr are both refused, and neither leaves a value behind.
    EXPECT_EQ("Failed set parameter value. Incorrect value  data type",
              failureOf([&] { longParameter.setValue(std::make_shared<ValueInt>(1, "p")); }));
    EXPECT_EQ("Failed set parameter value. Incorrect value  data type",
              failureOf([&] { longParameter.setValue(nullptr); }));
    EXPECT_FALSE(longParameter.getValue());
    // Without a value, size is 0 and data is null, and neither call throws.
    EXPECT_EQ(0u, longParameter.getValueSize());
    EXPECT_EQ(nullptr, longParameter.getValueData());

    longParameter.setValue(std::make_shared<ValueLong>(std::int64_t(5), "p"));
    // A ValueLong holds an int64_t, hence 8 bytes.
    EXPECT_EQ(8u, longParameter.getValueSize());
}

TEST(Parameter, OnlyInputTakesAGlobalValueName) {
    // INPUT_OUTPUT, OUTPUT and the out-of-table codes 0 and 4 are all refused, and the name stays
    // empty after the throw.
    for (int type : {int(PARAMETER_TYPE_INPUT_OUTPUT), int(PARAMETER_TYPE_OUTPUT), 0, 4}) {
        Parameter parameter("p", 0, DATA_TYPE_INT, type, "");
        EXPECT_EQ("Failed set global value. Incorrect paramete type",
                  failureOf([&] { parameter.setGlobalValue("g"); }))
            << type;
        EXPECT_TRUE(parameter.getGlobalValueName().empty());
    }
    Parameter input("p", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    input.setGlobalValue("g");
    EXPECT_EQ("g", input.getGlobalValueName());
}

TEST(Parameter, ValidationTable) {
    enum Content { NONE, VALUE, GLOBAL, BOTH };
    struct Case {
        int dataType;
        int parameterType;
        Content content;
        bool checkValues;
        bool expected;
    };
    // Data types 1 to 11 and parameter types 1 to 3 pass the table check. With checkValues true,
    // an Output or Input parameter that has neither a value nor a global name fails.
    const std::vector<Case> cases = {
        // Definitions without values.
        {2, PARAMETER_TYPE_OUTPUT, NONE, false, true},
        {11, PARAMETER_TYPE_INPUT, NONE, false, true},
        {1, PARAMETER_TYPE_INPUT_OUTPUT, NONE, false, true},
        // Codes outside the tables are refused whatever checkValues says.
        {0, PARAMETER_TYPE_INPUT, NONE, false, false},
        {12, PARAMETER_TYPE_INPUT, NONE, false, false},
        {-1, PARAMETER_TYPE_INPUT, NONE, false, false},
        {2, 0, NONE, false, false},
        {2, 4, NONE, false, false},
        {12, PARAMETER_TYPE_INPUT, GLOBAL, true, false},
        {2, 4, VALUE, true, false},
        // Calls.
        {2, PARAMETER_TYPE_OUTPUT, NONE, true, false},
        {2, PARAMETER_TYPE_INPUT, NONE, true, false},
        {2, PARAMETER_TYPE_OUTPUT, VALUE, true, true},
        {2, PARAMETER_TYPE_INPUT, GLOBAL, true, true},
        {2, PARAMETER_TYPE_INPUT, BOTH, true, true},
    };
    for (const auto& c : cases) {
        Parameter parameter("p", 0, c.dataType, c.parameterType, "");
        // Values are only ever set on data type 2 cases, since setValue checks the kind. Global
        // names are only ever set on Input cases, which setGlobalValue requires.
        if (c.content == VALUE || c.content == BOTH) parameter.setValue(std::make_shared<ValueInt>(1, "p"));
        if (c.content == GLOBAL || c.content == BOTH) parameter.setGlobalValue("g");
        EXPECT_EQ(c.expected, parameter.validate(c.checkValues))
            << "dataType " << c.dataType << " parameterType " << c.parameterType << " content " << c.content
            << " checkValues " << c.checkValues;
    }
}

TEST(Parameter, CopyOwnsItsValue) {
    const int data[] = {1, 2, 3};
    Parameter source("a", 4, DATA_TYPE_INT_ARRAY, PARAMETER_TYPE_INPUT, "desc");
    source.setValue(std::make_shared<ValueIntArray>(data, 3, "a"));
    source.setGlobalValue("g");

    auto copy = source.getCopy();
    EXPECT_EQ("a", copy->getName());
    EXPECT_EQ("desc", copy->getDescription());
    EXPECT_EQ(4, copy->getOrder());
    EXPECT_EQ(DATA_TYPE_INT_ARRAY, copy->getDataType());
    EXPECT_EQ(PARAMETER_TYPE_INPUT, copy->getParameterType());
    ASSERT_TRUE(copy->getValue());
    EXPECT_NE(source.getValue(), copy->getValue());
    // The copy has its own value object and its own data buffer, not the source's.
    EXPECT_NE(source.getValueData(), copy->getValueData());
    // A value and a global name together: only the value is kept.
    EXPECT_TRUE(copy->getGlobalValueName().empty());

    // Writing through the copy's buffer leaves the source's first element at 1, which proves the
    // value was deep-copied.
    static_cast<int*>(copy->getValueData())[0] = 99;
    EXPECT_EQ(1, static_cast<int*>(source.getValueData())[0]);

    Parameter global("b", 0, DATA_TYPE_STRING, PARAMETER_TYPE_INPUT, "");
    global.setGlobalValue("text");
    // A copy with only a global name keeps that name and has no value.
    auto globalCopy = global.getCopy();
    EXPECT_EQ("text", globalCopy->getGlobalValueName());
    EXPECT_FALSE(globalCopy->getValue());
}
