#pragma once

#include <cstdint>

#include "model/ArrayValue.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// A kernel value holding an array of 32-bit float elements.
class ValueFloatArray final : public ArrayValue<ValueFloatArray, float, DATA_TYPE_FLOAT_ARRAY> {
public:
    using ArrayValue::ArrayValue;
};

}  // namespace VEXA_NS
