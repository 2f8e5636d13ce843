/*
 * Checks and classifies the six grid and block dimensions of a launch; both functions are static
 * and keep no state.
 */
#include "model/LaunchDimensions.h"

#include <Poco/Exception.h>

namespace VEXA_NS {

void LaunchDimensions::check(const std::string& owner, int gridDimX, int gridDimY, int gridDimZ, int blockDimX,
                             int blockDimY, int blockDimZ) {
    const struct {
        int value;
        const char* text;
    } dimensions[] = {
        {gridDimX, ". Grid DimX is less then 1"},   {gridDimY, ". Grid DimY is less then 1"},
        {gridDimZ, ". Grid DimZ is less then 1"},   {blockDimX, ". Block DimX is less then 1"},
        {blockDimY, ". Block DimY is less then 1"}, {blockDimZ, ". Block DimZ is less then 1"},
    };
    // The table order decides the message: with gridDimY 0 and blockDimX 0, only the Grid DimY
    // text is thrown.
    for (const auto& d : dimensions) {
        if (d.value < 1) throw Poco::Exception(owner + d.text);
    }
}

bool LaunchDimensions::isSingleThread(int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY,
                                      int blockDimZ) {
    // Values of 0 or below pass as well, so all six at 0 gives true; only check refuses them.
    return gridDimX <= 1 && gridDimY <= 1 && gridDimZ <= 1 && blockDimX <= 1 && blockDimY <= 1 && blockDimZ <= 1;
}

}  // namespace VEXA_NS
