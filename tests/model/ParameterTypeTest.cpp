/*
 * Checks that the three parameter type codes and their texts convert into each other in both
 * directions. It also checks that any other code or text is refused with a Poco::Exception whose
 * message text is fixed.
 */
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/ParameterType.h"

using namespace vexa_server;

TEST(ParameterType, CodesAndTextsMapBothWays) {
    // Each pair is a code and its exact text, and every pair is tried in both directions and by
    // the validity check.
    const std::vector<std::pair<int, std::string>> table = {
        {PARAMETER_TYPE_INPUT, "Input"}, {PARAMETER_TYPE_INPUT_OUTPUT, "Input_Output"}, {PARAMETER_TYPE_OUTPUT, "Output"}};
    for (const auto& entry : table) {
        EXPECT_EQ(entry.second, parameterTypeToString(entry.first));
        EXPECT_EQ(entry.first, stringToParameterType(entry.second));
        EXPECT_TRUE(isValidParameterType(entry.first));
    }
}

TEST(ParameterType, UnknownCodesAndTextsAreRefused) {
    // Zero, four, a negative and a large code all lie outside the three known ones. Each must be
    // reported invalid and must make the conversion throw with error code 0.
    for (int code : {0, 4, -1, 255}) {
        EXPECT_FALSE(isValidParameterType(code)) << code;
        try {
            parameterTypeToString(code);
            // Reached only if the conversion returned instead of throwing.
            ADD_FAILURE() << code;
        } catch (const Poco::Exception& e) {
            EXPECT_EQ("Failed to convert  parameter type to string", e.message());
            EXPECT_EQ(0, e.code());
        }
    }
    // The match is exact, so other letter case, a trailing space, an empty text and a hyphen in
    // place of the underscore are all refused.
    for (const char* text : {"input", "Input ", "", "Input-Output", "OUTPUT"}) {
        try {
            stringToParameterType(text);
            ADD_FAILURE() << text;
        } catch (const Poco::Exception& e) {
            EXPECT_EQ("Failed to convert string to  parameter type", e.message());
        }
    }
}
