#include "model/ValueString.h"

#include <cstring>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/Limits.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

namespace {

const char* checkedText(const char* text) {
    if (!text) throw Poco::Exception("Failed initialize kernel parameter value. Null data pointer");
    return text;
}

}  // namespace

int ValueString::checkedLength(std::size_t length) {
    // The length is a 32-bit count; a longer text could not be sized or sent.
    if (length == 0 || length > static_cast<std::size_t>(Limits::kMaxWireCount) - 1) {
        throw Poco::Exception("Failed initialize kernel parameter value. Incorrect string length");
    }
    return static_cast<int>(length);
}

ValueString::ValueString(const char* text, const std::string& name)
    : Value(DATA_TYPE_STRING, name), _length(checkedLength(std::strlen(checkedText(text)))) {
    allocateHostMemory(text);
}

// The text ends at its first zero byte, as with the other constructor and as
// the writer sends it: a value holds only what its own reader gets back.
ValueString::ValueString(const std::string& text, const std::string& name)
    : Value(DATA_TYPE_STRING, name), _length(checkedLength(std::strlen(text.c_str()))) {
    allocateHostMemory(text.c_str());
}

std::shared_ptr<ValueString> ValueString::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<ValueString>());
    BinaryParser parser(in, networkByteOrder);
    std::string name;
    parser.deserialize(name);
    std::shared_ptr<char> text;
    parser.deserialize(text);
    return std::make_shared<ValueString>(text.get(), name);
}

void ValueString::serializeBinary(std::ostream& out, bool networkByteOrder) {
    BinaryParser parser(out, networkByteOrder);
    parser.serialize(getName());
    // After freeHostMemory() the text is gone: it is written as empty.
    const char* text = hostData();
    parser.serialize(text ? std::string(text, strnlen(text, getSize())) : std::string());
}

std::uint32_t ValueString::getSize() { return static_cast<std::uint32_t>(_length) + 1; }

int ValueString::getLength() { return _length; }

std::shared_ptr<Value> ValueString::getCopy() { return std::make_shared<ValueString>(hostData(), getName()); }

}  // namespace VEXA_NS
