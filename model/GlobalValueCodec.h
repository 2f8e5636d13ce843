#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "model/Namespace.h"
#include "model/Value.h"

namespace VEXA_NS {

// The form of one job global value inside a Job or a TaskList: a char item
// with the value's data type, then the value's own form. The value's own
// form carries no type, so the byte tells the reader which class to read.
class GlobalValueCodec {
public:
    static void write(Value& value, std::ostream& out, bool networkByteOrder);

    // Reads the type byte (signed) and the value of that type. A byte outside
    // the data types throws Poco::Exception with badTypeText; codec and value
    // failures propagate unchanged.
    static std::shared_ptr<Value> read(std::istream& in, bool networkByteOrder, const std::string& badTypeText);
};

}  // namespace VEXA_NS
