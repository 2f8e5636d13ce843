#pragma once

#include <string>

namespace vexa_server {

// The names of the GPU driver's result codes, from a table of our own, so a
// name does not depend on which driver (if any) is installed.
class DriverErrorNames {
public:
    // The enumerator name of code ("CUDA_ERROR_INVALID_VALUE" for 1), or
    // "CUDA_ERROR not found!" for a code without one.
    static std::string name(int code);
};

}  // namespace vexa_server
