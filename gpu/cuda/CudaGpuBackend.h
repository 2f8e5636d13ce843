#pragma once

#include <mutex>
#include <string>

#include "gpu/GpuBackend.h"

namespace vexa_server {

// The GPU backend over the real runtime, linked statically. The driver
// library is never linked: module loading opens it at run time on first use,
// so a machine without the driver still starts the program. Thread-safe: the
// runtime is, and one mutex guards opening the driver library.
class CudaGpuBackend : public GpuBackend {
public:
    CudaGpuBackend() = default;
    // Leaves the driver library open: modules loaded from it may outlive us.
    ~CudaGpuBackend() override = default;

    CudaGpuBackend(const CudaGpuBackend&) = delete;
    CudaGpuBackend& operator=(const CudaGpuBackend&) = delete;

    int allocatePinned(void** pointer, std::size_t bytes) override;
    int freePinned(void* pointer) override;
    int allocateDevice(void** pointer, std::size_t bytes) override;
    int freeDevice(void* pointer) override;
    int copy(void* destination, const void* source, std::size_t bytes, CopyKind kind) override;
    int copyAsync(void* destination, const void* source, std::size_t bytes, CopyKind kind,
                  Stream stream) override;
    std::string errorText(int code) override;
    int loadModule(Module* module, const std::string& path) override;
    int unloadModule(Module module) override;

private:
    struct Driver {
        int (*init)(unsigned int) = nullptr;
        int (*moduleLoad)(Module*, const char*) = nullptr;
        int (*moduleUnload)(Module) = nullptr;
    };

    // The driver's entry points, opened and initialised once; null when the
    // library or one of its functions is missing.
    const Driver* driver();

    std::mutex _mutex;
    // Guarded by _mutex:
    bool _driverTried = false;
    bool _driverReady = false;
    Driver _driver;
};

}  // namespace vexa_server
