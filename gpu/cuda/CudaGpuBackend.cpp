#include "gpu/cuda/CudaGpuBackend.h"

#include <dlfcn.h>

// The runtime functions this backend calls, declared by hand with their C
// linkage; result codes and copy kinds are plain ints of the same size.
extern "C" {
int cudaMallocHost(void** pointer, std::size_t bytes);
int cudaFreeHost(void* pointer);
int cudaMalloc(void** pointer, std::size_t bytes);
int cudaFree(void* pointer);
int cudaMemcpy(void* destination, const void* source, std::size_t bytes, int kind);
int cudaMemcpyAsync(void* destination, const void* source, std::size_t bytes, int kind, CUstream_st* stream);
const char* cudaGetErrorString(int code);
}

namespace vexa_server {

namespace {

// Driver codes given when the driver library cannot be used at all.
constexpr int kDriverNotInitialized = 3;
constexpr int kDriverInvalidValue = 1;

template <class F>
bool bind(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

}  // namespace

int CudaGpuBackend::allocatePinned(void** pointer, std::size_t bytes) { return cudaMallocHost(pointer, bytes); }

int CudaGpuBackend::freePinned(void* pointer) { return cudaFreeHost(pointer); }

int CudaGpuBackend::allocateDevice(void** pointer, std::size_t bytes) { return cudaMalloc(pointer, bytes); }

int CudaGpuBackend::freeDevice(void* pointer) { return cudaFree(pointer); }

int CudaGpuBackend::copy(void* destination, const void* source, std::size_t bytes, CopyKind kind) {
    return cudaMemcpy(destination, source, bytes, kind);
}

int CudaGpuBackend::copyAsync(void* destination, const void* source, std::size_t bytes, CopyKind kind,
                              Stream stream) {
    return cudaMemcpyAsync(destination, source, bytes, kind, stream);
}

std::string CudaGpuBackend::errorText(int code) {
    const char* text = cudaGetErrorString(code);
    return text ? text : std::string();
}

const CudaGpuBackend::Driver* CudaGpuBackend::driver() {
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_driverTried) {
        _driverTried = true;
        void* library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
        if (library && bind(library, "cuInit", _driver.init) && bind(library, "cuModuleLoad", _driver.moduleLoad) &&
            bind(library, "cuModuleUnload", _driver.moduleUnload)) {
            _driverReady = _driver.init(0) == 0;
        }
    }
    return _driverReady ? &_driver : nullptr;
}

int CudaGpuBackend::loadModule(Module* module, const std::string& path) {
    if (!module) return kDriverInvalidValue;
    const Driver* d = driver();
    if (!d) return kDriverNotInitialized;
    // A runtime call makes the runtime's context current on this thread;
    // the driver's module calls work in that context.
    if (const int code = cudaFree(nullptr)) return code;
    return d->moduleLoad(module, path.c_str());
}

int CudaGpuBackend::unloadModule(Module module) {
    const Driver* d = driver();
    if (!d) return kDriverNotInitialized;
    if (const int code = cudaFree(nullptr)) return code;
    return d->moduleUnload(module);
}

}  // namespace vexa_server
