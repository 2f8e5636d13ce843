#pragma once

#include "model/Namespace.h"

namespace VEXA_NS {

// Module type of the system modules, which clients may neither upload nor remove.
constexpr int SYSTEM_MODULE_TYPE = 0;

// Names of the system modules (module type 0) that the master knows by name.
// Tasks of the sorting-network module are grouped like those of type-4 modules.
constexpr const char* SORTNETWORK_LIBRARY_NAME = "sortnetwork";
constexpr const char* CUBLAS_LIBRARY_NAME = "cublas";

}  // namespace VEXA_NS
