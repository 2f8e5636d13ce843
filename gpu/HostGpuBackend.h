#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "gpu/GpuBackend.h"

namespace vexa_server {

// A GPU backend without a GPU: device and pinned memory are host memory, so
// every operation really moves bytes. It keeps the blocks it handed out and
// refuses what the runtime would refuse (a free or a copy outside a block it
// knows) with the runtime's codes. Module images are read from their files;
// an empty image is refused with the driver's invalid-image code, as a driver
// refuses an image it cannot use.
//
// Tests can make the next call of an operation fail with a chosen code, and
// read how often each operation was called. Thread-safe: one mutex guards the
// block tables, the counters and the planned failures.
class HostGpuBackend : public GpuBackend {
public:
    enum Operation {
        ALLOCATE_PINNED,
        FREE_PINNED,
        ALLOCATE_DEVICE,
        FREE_DEVICE,
        COPY,
        COPY_ASYNC,
        LOAD_MODULE,
        UNLOAD_MODULE,
        OPERATION_COUNT
    };

    // Runtime result codes the emulation itself gives.
    static constexpr int kInvalidValue = 1;
    static constexpr int kMemoryAllocation = 2;
    // Driver result codes of module loading.
    static constexpr int kDriverInvalidImage = 200;
    static constexpr int kDriverFileNotFound = 301;
    static constexpr int kDriverInvalidHandle = 400;

    HostGpuBackend() = default;
    // Releases every block still handed out.
    ~HostGpuBackend() override;

    HostGpuBackend(const HostGpuBackend&) = delete;
    HostGpuBackend& operator=(const HostGpuBackend&) = delete;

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

    // The next call of operation returns code and does nothing else.
    void failNext(Operation operation, int code);

    // Calls of operation so far, failed ones included.
    int calls(Operation operation) const;

    // Blocks handed out and not yet released.
    std::size_t pinnedBlocks() const;
    std::size_t deviceBlocks() const;
    std::size_t loadedModules() const;

    // The image bytes of a loaded module; empty for an unknown handle.
    std::string moduleImage(Module module) const;

private:
    using Blocks = std::map<const char*, std::size_t>;

    // Counts the call and takes a planned failure; 0 when none was planned.
    int enter(Operation operation);
    int allocate(Blocks& blocks, void** pointer, std::size_t bytes);
    int release(Blocks& blocks, void* pointer);
    static bool inside(const Blocks& blocks, const void* pointer, std::size_t bytes);
    int copyLocked(void* destination, const void* source, std::size_t bytes, CopyKind kind);

    mutable std::mutex _mutex;
    // Guarded by _mutex:
    Blocks _pinned;
    Blocks _device;
    std::map<Module, std::string> _modules;
    std::array<int, OPERATION_COUNT> _calls{};
    std::array<int, OPERATION_COUNT> _plannedFailure{};
};

}  // namespace vexa_server
