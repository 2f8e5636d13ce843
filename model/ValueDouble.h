#pragma once

#include <cstdint>

#include "model/Namespace.h"
#include "model/ScalarValue.h"

namespace VEXA_NS {

// A kernel value holding one 64-bit float.
class ValueDouble final : public ScalarValue<ValueDouble, double, DATA_TYPE_DOUBLE> {
public:
    using ScalarValue::ScalarValue;
};

}  // namespace VEXA_NS
