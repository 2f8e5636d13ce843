#pragma once

#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// Code of a kernel value's type; one byte on the wire wherever it is sent
// alone. The codes equal the tags of the binary codec: 1 to 5 are scalars,
// 6 to 11 keep their data in a host buffer.
enum DataType {
    DATA_TYPE_BYTE = 1,
    DATA_TYPE_INT = 2,
    DATA_TYPE_LONG = 3,
    DATA_TYPE_FLOAT = 4,
    DATA_TYPE_DOUBLE = 5,
    DATA_TYPE_BYTE_ARRAY = 6,
    DATA_TYPE_INT_ARRAY = 7,
    DATA_TYPE_LONG_ARRAY = 8,
    DATA_TYPE_FLOAT_ARRAY = 9,
    DATA_TYPE_DOUBLE_ARRAY = 10,
    DATA_TYPE_STRING = 11
};

// "Byte", "Int", ... "String"; any other code throws Poco::Exception
// "Failed to convert  data type to string".
std::string dataTypeToString(int dataType);

// The code whose text equals text exactly (case and blanks count); any other
// text throws Poco::Exception "Failed to convert string to  data type".
DataType stringToDataType(const std::string& text);

// True for codes 1 to 5.
bool isScalarDataType(int dataType);

}  // namespace VEXA_NS
