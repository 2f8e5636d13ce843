#pragma once

#include <cstdint>

#include "model/ArrayValue.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// A kernel value holding an array of 64-bit float elements.
class ValueDoubleArray final : public ArrayValue<ValueDoubleArray, double, DATA_TYPE_DOUBLE_ARRAY> {
public:
    using ArrayValue::ArrayValue;
};

}  // namespace VEXA_NS
