// Built only with the CUDA backend; needs the runtime library, not a GPU.
#ifdef VEXA_GPU_CUDA

#include <gtest/gtest.h>

#include "gpu/HostGpuBackend.h"
#include "gpu/cuda/CudaGpuBackend.h"

using vexa_server::CudaGpuBackend;
using vexa_server::HostGpuBackend;

TEST(CudaGpuBackend, HostBackendGivesTheRuntimesErrorTexts) {
    CudaGpuBackend cuda;
    HostGpuBackend host;
    for (int code : {0, 1, 2, 3, 4, 35, 46, 100, 101, 400, 700, 999, 12345}) {
        EXPECT_EQ(cuda.errorText(code), host.errorText(code)) << code;
    }
}

#endif  // VEXA_GPU_CUDA
