/*
 * Checks that DriverErrorNames::name turns driver result codes into their enumerator names, and
 * that every code with no enumerator, whether between, below or above the named ones, gives the
 * same not-found text.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/DriverErrorNames.h"

using vexa_server::DriverErrorNames;

TEST(DriverErrorNames, CodesGiveTheDriversEnumeratorNames) {
    struct Case {
        int code;
        const char* name;
    };
    const std::vector<Case> cases = {
        {0, "CUDA_SUCCESS"},
        {1, "CUDA_ERROR_INVALID_VALUE"},
        {3, "CUDA_ERROR_NOT_INITIALIZED"},
        {100, "CUDA_ERROR_NO_DEVICE"},
        {200, "CUDA_ERROR_INVALID_IMAGE"},
        {209, "CUDA_ERROR_NO_BINARY_FOR_GPU"},
        {301, "CUDA_ERROR_FILE_NOT_FOUND"},
        {400, "CUDA_ERROR_INVALID_HANDLE"},
        {999, "CUDA_ERROR_UNKNOWN"},
        // Codes without an enumerator, between, below and above the named ones.
        {9, "CUDA_ERROR not found!"},
        {-1, "CUDA_ERROR not found!"},
        {4242, "CUDA_ERROR not found!"},
    };
    // Each failure carries its code, so the broken case shows at once.
    for (const Case& c : cases) EXPECT_EQ(c.name, DriverErrorNames::name(c.code)) << c.code;
}
