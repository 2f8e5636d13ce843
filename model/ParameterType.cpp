/*
 * Converts parameter direction codes to and from their texts, and tests whether a code is one of
 * the three directions.
 */
#include "model/ParameterType.h"

#include <Poco/Exception.h>

namespace VEXA_NS {

bool isValidParameterType(int parameterType) {
    // Relies on the codes being contiguous from Input (1) to Output (3). For example, 0 and 4 are
    // refused.
    return parameterType >= PARAMETER_TYPE_INPUT && parameterType <= PARAMETER_TYPE_OUTPUT;
}

std::string parameterTypeToString(int parameterType) {
    switch (parameterType) {
        case PARAMETER_TYPE_INPUT:
            return "Input";
        case PARAMETER_TYPE_INPUT_OUTPUT:
            return "Input_Output";
        case PARAMETER_TYPE_OUTPUT:
            return "Output";
        default:
            throw Poco::Exception("Failed to convert  parameter type to string");
    }
}

// Comparison is exact, so "input" or "Input " throws.
int stringToParameterType(const std::string& text) {
    if (text == "Input") return PARAMETER_TYPE_INPUT;
    if (text == "Output") return PARAMETER_TYPE_OUTPUT;
    if (text == "Input_Output") return PARAMETER_TYPE_INPUT_OUTPUT;
    throw Poco::Exception("Failed to convert string to  parameter type");
}

}  // namespace VEXA_NS
