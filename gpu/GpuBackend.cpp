/*
 * Holds the process-wide current backend: the one installed by setCurrent, or else a default built
 * on the first call that needs it. The default is the CUDA backend when built with VEXA_GPU_CUDA
 * and the host backend otherwise. One mutex guards both pointers.
 */
#include "gpu/GpuBackend.h"

#include <mutex>

#include "gpu/HostGpuBackend.h"
#ifdef VEXA_GPU_CUDA
#include "gpu/cuda/CudaGpuBackend.h"
#endif

namespace vexa_server {

namespace {

std::shared_ptr<GpuBackend> makeDefault() {
#ifdef VEXA_GPU_CUDA
    return std::make_shared<CudaGpuBackend>();
#else
    return std::make_shared<HostGpuBackend>();
#endif
}

struct State {
    std::mutex mutex;
    std::shared_ptr<GpuBackend> installed;
    std::shared_ptr<GpuBackend> fallback;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::shared_ptr<GpuBackend> GpuBackend::current() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.installed) return s.installed;
    // The fallback is built once and kept, so setCurrent(nullptr) returns to the same object.
    if (!s.fallback) s.fallback = makeDefault();
    return s.fallback;
}

void GpuBackend::setCurrent(std::shared_ptr<GpuBackend> backend) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.installed = std::move(backend);
}

}  // namespace vexa_server
