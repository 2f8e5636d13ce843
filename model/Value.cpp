#include "model/Value.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <sys/mman.h>

#ifdef VEXA_SERVER_BUILD
#include "model/Settings.h"
#include "model/GpuException.h"
#endif

namespace VEXA_NS {

#ifdef VEXA_SERVER_BUILD
namespace {

bool pinnedConfigured() { return Settings::pinnedMemory(); }

}  // namespace
#endif

Value::Value(DataType dataType, const std::string& name)
    : _name(name),
      _dataType(dataType)
#ifdef VEXA_SERVER_BUILD
      ,
      _pinned(pinnedConfigured())
#endif
{
}

namespace {

// A destructor must not throw: a failed release is logged and its block left.
template <class F>
void releaseLogged(F&& release) noexcept {
    try {
        release();
    } catch (const Poco::Exception& e) {
        try {
            Poco::Logger::get("Value").error(e.message());
        } catch (...) {
        }
    } catch (...) {
    }
}

}  // namespace

Value::~Value() {
#ifdef VEXA_SERVER_BUILD
    releaseLogged([this] { freeDeviceMemory(); });
#endif
    releaseLogged([this] { freeHostMemory(); });
}

void* Value::getData() { return _hostData; }

int Value::getLength() { return 0; }

#ifdef VEXA_SERVER_BUILD
void Value::print() {}
#else
void* Value::getDataAsPointerArray() { return nullptr; }
#endif

namespace {

// Zero-filled buffers of at least this size are anonymous mappings, whose
// pages the system hands out zeroed when they are first written: a buffer
// nobody writes costs no resident memory. Below it calloc's heap is cheaper,
// but resident once made, so readers charge such buffers to their budget.
// (calloc alone does not promise untouched pages: once its mapping threshold
// has grown it may reuse and clear heap memory of any size.)
constexpr std::size_t kMappedZeroFill = std::size_t(64) << 10;

// Ordinary host buffers come from std::malloc, so a buffer the codec read can
// be kept as it is.
char* newHeapBuffer(std::uint32_t size) {
    char* buffer = static_cast<char*>(std::malloc(size > 0 ? size : 1));
    if (!buffer) throw std::bad_alloc();
    return buffer;
}

// A zero-filled heap buffer; mapped is set to the length of its mapping, or
// 0 when it came from calloc.
char* newZeroedBuffer(std::uint32_t size, std::size_t& mapped) {
    if (size >= kMappedZeroFill) {
        void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) throw std::bad_alloc();
        mapped = size;
        return static_cast<char*>(block);
    }
    char* buffer = static_cast<char*>(std::calloc(size > 0 ? size : 1, 1));
    if (!buffer) throw std::bad_alloc();
    mapped = 0;
    return buffer;
}

// Frees a host buffer of the given kind; the GPU runtime's code for pinned
// memory, kSuccess for the heap.
int releaseHostBuffer(char* buffer, bool pinned, std::size_t mapped) {
#ifdef VEXA_SERVER_BUILD
    if (pinned) return vexa_server::GpuBackend::current()->freePinned(buffer);
#else
    (void)pinned;
#endif
    if (mapped > 0) {
        ::munmap(buffer, mapped);
    } else {
        std::free(buffer);
    }
    return 0;
}

}  // namespace

bool Value::isZeroFilledResident(std::uint64_t size) {
#ifdef VEXA_SERVER_BUILD
    // Page-locked memory is resident however it is filled.
    if (pinnedConfigured()) return true;
#endif
    return size < kMappedZeroFill;
}

void Value::allocateHostMemory(const char* source) {
    const std::uint32_t size = getSize();
    char* buffer = nullptr;
    std::size_t mapped = 0;
#ifdef VEXA_SERVER_BUILD
    const bool pinned = _pinned;
    if (pinned) {
        void* block = nullptr;
        const int code = vexa_server::GpuBackend::current()->allocatePinned(&block, size);
        if (code != vexa_server::GpuBackend::kSuccess) {
            throwGpuException("Failed allocate parameter value pinned host memory.", code);
        }
        buffer = static_cast<char*>(block);
        // Page-locked memory is resident however it is filled.
        if (!source) std::memset(buffer, 0, size);
    }
#else
    const bool pinned = false;
#endif
    if (!pinned) buffer = source ? newHeapBuffer(size) : newZeroedBuffer(size, mapped);
    // The source may be the buffer being replaced: copy before freeing it.
    if (source) std::memcpy(buffer, source, size);
    if (_hostData) {
        try {
            freeHostMemory();
        } catch (...) {
            // The old buffer stays; the new one must not leak instead.
            releaseHostBuffer(buffer, pinned, mapped);
            throw;
        }
    }
    _hostData = buffer;
    _hostMapped = mapped;
    _zeroFilled = false;
}

void Value::freeHostMemory() {
    if (!_hostData) return;
#ifdef VEXA_SERVER_BUILD
    const int code = releaseHostBuffer(_hostData, _pinned, _hostMapped);
    if (code != vexa_server::GpuBackend::kSuccess) {
        throwGpuException("Failed free parameter value pinned host memory", code);
    }
#else
    releaseHostBuffer(_hostData, false, _hostMapped);
#endif
    _hostData = nullptr;
    _hostMapped = 0;
    _zeroFilled = false;
}

void Value::adoptHostMemory(BinaryParser::Buffer<void> buffer) {
#ifdef VEXA_SERVER_BUILD
    if (_pinned) {
        allocateHostMemory(static_cast<const char*>(buffer.get()));
        return;
    }
#endif
    freeHostMemory();
    _hostData = static_cast<char*>(buffer.release());
}

#ifdef VEXA_SERVER_BUILD

void* Value::getDeviceData() { return _deviceData; }

void* Value::getDataAsPointerArray() { return &_deviceData; }

void Value::allocateDeviceMemory() {
    // A second call replaces the GPU copy; the old one is freed first, and a
    // failure to free it throws with the old copy kept.
    freeDeviceMemory();
    void* device = nullptr;
    const int code = vexa_server::GpuBackend::current()->allocateDevice(&device, getSize());
    if (code != vexa_server::GpuBackend::kSuccess) {
        throwGpuException("Failed allocate parameter value device memory.", code);
    }
    _deviceData = device;
}

namespace {

// The two checks every copy makes before it touches the GPU.
void checkBuffers(const char* host, const void* device, const std::string& operation) {
    if (!host) throw Poco::Exception(operation + " Parameter value memory has not been allocated");
    if (!device) throw Poco::Exception(operation + " Device memory has not been allocated");
}

}  // namespace

void Value::copyToDevice() {
    checkBuffers(_hostData, _deviceData, "Failed copy parameter value data to device memory.");
    const int code = vexa_server::GpuBackend::current()->copy(_deviceData, _hostData, getSize(),
                                                               vexa_server::GpuBackend::COPY_HOST_TO_DEVICE);
    if (code != vexa_server::GpuBackend::kSuccess) {
        throwGpuException("Failed copy parameter value data to device memory.", code);
    }
}

void Value::copyToHost() {
    checkBuffers(_hostData, _deviceData, "Failed copy parameter value device data to host memory.");
    const int code = vexa_server::GpuBackend::current()->copy(_hostData, _deviceData, getSize(),
                                                               vexa_server::GpuBackend::COPY_DEVICE_TO_HOST);
    if (code != vexa_server::GpuBackend::kSuccess) {
        throwGpuException("Failed copy parameter value device data to host memory.", code);
    }
}

void Value::copyToDeviceAsync(vexa_server::GpuBackend::Stream& stream) {
    checkBuffers(_hostData, _deviceData, "Failed copy parameter value data to device memory.");
    const int code = vexa_server::GpuBackend::current()->copyAsync(
        _deviceData, _hostData, getSize(), vexa_server::GpuBackend::COPY_HOST_TO_DEVICE, stream);
    if (code != vexa_server::GpuBackend::kSuccess) {
        throwGpuException("Failed copy parameter value data to device memory.", code);
    }
}

void Value::copyToHostAsync(vexa_server::GpuBackend::Stream& stream) {
    checkBuffers(_hostData, _deviceData, "Failed async copy parameter value device data to host memory.");
    const int code = vexa_server::GpuBackend::current()->copyAsync(
        _hostData, _deviceData, getSize(), vexa_server::GpuBackend::COPY_DEVICE_TO_HOST, stream);
    if (code != vexa_server::GpuBackend::kSuccess) {
        throwGpuException("Failed async copy parameter value device data to host memory.", code);
    }
}

void Value::freeDeviceMemory() {
    if (!_deviceData) return;
    const int code = vexa_server::GpuBackend::current()->freeDevice(_deviceData);
    if (code != vexa_server::GpuBackend::kSuccess) {
        throwGpuException("Failed free parameter value device memory.", code);
    }
    _deviceData = nullptr;
}

#endif  // VEXA_SERVER_BUILD

}  // namespace VEXA_NS
