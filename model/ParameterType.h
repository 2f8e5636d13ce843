#pragma once

#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// Direction of a kernel parameter; kept as an int in Parameter and sent as
// one byte. Only an Input parameter may be fed from a job global value.
enum ParameterType {
    PARAMETER_TYPE_INPUT = 1,
    PARAMETER_TYPE_INPUT_OUTPUT = 2,
    PARAMETER_TYPE_OUTPUT = 3
};

// True for the three codes above.
bool isValidParameterType(int parameterType);

// "Input", "Input_Output" or "Output". Any other code throws Poco::Exception
// "Failed to convert  parameter type to string".
std::string parameterTypeToString(int parameterType);

// The code whose text equals text exactly (case and blanks count). Any other
// text throws Poco::Exception "Failed to convert string to  parameter type".
int stringToParameterType(const std::string& text);

}  // namespace VEXA_NS
