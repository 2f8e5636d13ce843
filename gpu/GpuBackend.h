#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Opaque handle types of the GPU runtime and driver, declared here so that
// no platform header is needed; code that does include the platform headers
// gets the same types.
struct CUstream_st;
struct CUmod_st;

namespace vexa_server {

// The calls into the GPU runtime and driver that the system makes, behind one
// seam. Every operation returns the platform's result code (0 is success) and
// never throws; callers turn codes into exceptions.
//
// One backend is current in the process. By default it is the CUDA backend
// when the program was built with it, else the host backend, which emulates
// device and pinned memory in host memory. Backends are thread-safe.
class GpuBackend {
public:
    // A runtime stream (null is the default stream) and a loaded driver module.
    using Stream = CUstream_st*;
    using Module = CUmod_st*;

    // Direction of a copy; the numbers are the runtime's copy kinds.
    enum CopyKind { COPY_HOST_TO_DEVICE = 1, COPY_DEVICE_TO_HOST = 2 };

    static constexpr int kSuccess = 0;

    virtual ~GpuBackend() = default;

    // Page-locked host memory of bytes bytes into *pointer, and its release.
    virtual int allocatePinned(void** pointer, std::size_t bytes) = 0;
    virtual int freePinned(void* pointer) = 0;

    // Device memory of bytes bytes into *pointer, and its release.
    virtual int allocateDevice(void** pointer, std::size_t bytes) = 0;
    virtual int freeDevice(void* pointer) = 0;

    // Copies bytes bytes in the given direction; the blocking form returns
    // when the bytes have arrived, the stream form may return before.
    virtual int copy(void* destination, const void* source, std::size_t bytes, CopyKind kind) = 0;
    virtual int copyAsync(void* destination, const void* source, std::size_t bytes, CopyKind kind,
                          Stream stream) = 0;

    // The runtime's text for a result code of the calls above.
    virtual std::string errorText(int code) = 0;

    // Loads the module image at path into the driver, and unloads it; the
    // codes are the driver's (DriverErrorNames names them).
    virtual int loadModule(Module* module, const std::string& path) = 0;
    virtual int unloadModule(Module module) = 0;

    // The current backend; callers keep the pointer for the span of a call.
    static std::shared_ptr<GpuBackend> current();

    // Makes backend the current one; null goes back to the default. Meant for
    // start-up and tests: memory must be released by the backend that gave it.
    static void setCurrent(std::shared_ptr<GpuBackend> backend);
};

}  // namespace vexa_server
