#pragma once

#include <cstdint>

#include "model/Namespace.h"
#include "model/ScalarValue.h"

namespace VEXA_NS {

// A kernel value holding one 64-bit signed integer.
class ValueLong final : public ScalarValue<ValueLong, std::int64_t, DATA_TYPE_LONG> {
public:
    using ScalarValue::ScalarValue;
};

}  // namespace VEXA_NS
