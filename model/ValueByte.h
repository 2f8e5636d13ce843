#pragma once

#include <cstdint>

#include "model/Namespace.h"
#include "model/ScalarValue.h"

namespace VEXA_NS {

// A kernel value holding one char.
class ValueByte final : public ScalarValue<ValueByte, char, DATA_TYPE_BYTE> {
public:
    using ScalarValue::ScalarValue;
};

}  // namespace VEXA_NS
