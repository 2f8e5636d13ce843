/*
 * Maps data type codes to and from their display texts through one table indexed by code minus the
 * first code, and tells scalar codes from the rest.
 */
#include "model/DataType.h"

#include <Poco/Exception.h>

namespace VEXA_NS {

namespace {

// Entries follow the codes in order, so entry i belongs to code kFirst + i.
const char* const kTexts[] = {"Byte",       "Int",        "Long",        "Float",        "Double",      "Byte array",
                              "Int array", "Long array", "Float array", "Double array", "String"};

constexpr int kFirst = DATA_TYPE_BYTE;
constexpr int kLast = DATA_TYPE_STRING;

}  // namespace

std::string dataTypeToString(int dataType) {
    if (dataType < kFirst || dataType > kLast) throw Poco::Exception("Failed to convert  data type to string");
    // For DATA_TYPE_FLOAT (4) the index is 4 - 1 = 3, giving "Float".
    return kTexts[dataType - kFirst];
}

DataType stringToDataType(const std::string& text) {
    for (int code = kFirst; code <= kLast; ++code) {
        if (text == kTexts[code - kFirst]) return static_cast<DataType>(code);
    }
    throw Poco::Exception("Failed to convert string to  data type");
}

bool isScalarDataType(int dataType) { return dataType >= DATA_TYPE_BYTE && dataType <= DATA_TYPE_DOUBLE; }

}  // namespace VEXA_NS
