#pragma once

#include <cstdint>

#include "model/ArrayValue.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// A kernel value holding an array of char elements.
class ValueByteArray final : public ArrayValue<ValueByteArray, char, DATA_TYPE_BYTE_ARRAY> {
public:
    using ArrayValue::ArrayValue;
};

}  // namespace VEXA_NS
