#pragma once

#include <cstdint>

#include "model/Namespace.h"
#include "model/ScalarValue.h"

namespace VEXA_NS {

// A kernel value holding one 32-bit float.
class ValueFloat final : public ScalarValue<ValueFloat, float, DATA_TYPE_FLOAT> {
public:
    using ScalarValue::ScalarValue;
};

}  // namespace VEXA_NS
