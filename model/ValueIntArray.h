#pragma once

#include <cstdint>

#include "model/ArrayValue.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// A kernel value holding an array of 32-bit signed integer elements.
class ValueIntArray final : public ArrayValue<ValueIntArray, int, DATA_TYPE_INT_ARRAY> {
public:
    using ArrayValue::ArrayValue;
};

}  // namespace VEXA_NS
