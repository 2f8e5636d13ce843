#pragma once

#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// The launch dimension checks shared by the Job and Task constructors.
class LaunchDimensions {
public:
    // Throws Poco::Exception (code 0) at the first dimension below 1, in the
    // order grid X, Y, Z, block X, Y, Z, with owner + ". Grid DimX is less
    // then 1" and so on; owner is "Failed create job object" or the like.
    static void check(const std::string& owner, int gridDimX, int gridDimY, int gridDimZ, int blockDimX,
                      int blockDimY, int blockDimZ);

    // True when all six dimensions are at most 1.
    static bool isSingleThread(int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY,
                               int blockDimZ);
};

}  // namespace VEXA_NS
