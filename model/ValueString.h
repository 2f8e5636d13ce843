#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/Namespace.h"
#include "model/Value.h"

namespace VEXA_NS {

// A kernel value holding a text, kept in the host buffer with its
// terminating zero byte.
//
// Both constructors keep the text up to its first zero byte. They refuse a
// null text with "Failed initialize kernel parameter value. Null data
// pointer", then an empty one (also one that starts with a zero byte, or one
// too long for a 32-bit length) with "Failed initialize kernel parameter
// value. Incorrect string length".
//
// Binary form: the name as a string item, then the text up to its first zero
// byte as a string item.
class ValueString final : public Value {
public:
    ValueString(const char* text, const std::string& name);
    ValueString(const std::string& text, const std::string& name);

    static std::shared_ptr<ValueString> deserializeBinary(std::istream& in, bool networkByteOrder);
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // The text's length + 1.
    std::uint32_t getSize() override;
    // The text's length without the terminating zero.
    int getLength() override;
    std::shared_ptr<Value> getCopy() override;

private:
    static int checkedLength(std::size_t length);

    const int _length;
};

}  // namespace VEXA_NS
