#pragma once

#include <cstdint>

#include "model/Namespace.h"
#include "model/ScalarValue.h"

namespace VEXA_NS {

// A kernel value holding one 32-bit signed integer.
class ValueInt final : public ScalarValue<ValueInt, int, DATA_TYPE_INT> {
public:
    using ScalarValue::ScalarValue;
};

}  // namespace VEXA_NS
