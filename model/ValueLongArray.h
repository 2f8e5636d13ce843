#pragma once

#include <cstdint>

#include "model/ArrayValue.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// A kernel value holding an array of 64-bit signed integer elements.
class ValueLongArray final : public ArrayValue<ValueLongArray, std::int64_t, DATA_TYPE_LONG_ARRAY> {
public:
    using ArrayValue::ArrayValue;
};

}  // namespace VEXA_NS
