/*
 * Checks the DataType conversions. Each of the eleven codes maps to its text and back, and only
 * the five fixed-width kinds count as scalar. Unknown codes and inexact texts throw a
 * Poco::Exception with a fixed message and code 0.
 */
#include <string>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/DataType.h"

using namespace vexa_server;

TEST(DataType, TextsRoundTripForEveryCode) {
    const struct {
        DataType code;
        const char* text;
        bool scalar;
    } table[] = {
        {DATA_TYPE_BYTE, "Byte", true},
        {DATA_TYPE_INT, "Int", true},
        {DATA_TYPE_LONG, "Long", true},
        {DATA_TYPE_FLOAT, "Float", true},
        {DATA_TYPE_DOUBLE, "Double", true},
        {DATA_TYPE_BYTE_ARRAY, "Byte array", false},
        {DATA_TYPE_INT_ARRAY, "Int array", false},
        {DATA_TYPE_LONG_ARRAY, "Long array", false},
        {DATA_TYPE_FLOAT_ARRAY, "Float array", false},
        {DATA_TYPE_DOUBLE_ARRAY, "Double array", false},
        {DATA_TYPE_STRING, "String", false},
    };
    // Rows are listed in code order, so the counter checks that the codes run from 1 to 11 with no
    // gap.
    int code = 1;
    for (const auto& row : table) {
        EXPECT_EQ(code++, row.code) << "codes equal the codec's tags";
        EXPECT_EQ(row.text, dataTypeToString(row.code));
        EXPECT_EQ(row.code, stringToDataType(row.text));
        EXPECT_EQ(row.scalar, isScalarDataType(row.code)) << row.text;
    }
}

TEST(DataType, UnknownCodesAndTextsAreRefused) {
    // 0 and 12 sit just outside the range; -1 and 255 lie further off.
    for (int code : {0, 12, -1, 255}) {
        try {
            dataTypeToString(code);
            ADD_FAILURE() << code;
        } catch (const Poco::Exception& e) {
            EXPECT_EQ("Failed to convert  data type to string", e.message());
            EXPECT_EQ(0, e.code());
        }
        // isScalarDataType answers false for an unknown code instead of throwing.
        EXPECT_FALSE(isScalarDataType(code));
    }
    // Matching is exact. Wrong case, an extra leading or trailing space, a missing space, a
    // trailing newline and the empty text all fail.
    for (const std::string text : {"byte", "Byte ", " Int", "Bytearray", "", "String\n"}) {
        try {
            stringToDataType(text);
            ADD_FAILURE() << text;
        } catch (const Poco::Exception& e) {
            EXPECT_EQ("Failed to convert string to  data type", e.message());
        }
    }
}
