/*
 * Emulates GPU memory, copies and module loading in host memory, with hooks for tests. Each
 * operation except errorText takes the one mutex, then calls enter, which counts the call and
 * hands back any failure planned by failNext; only when nothing is planned is the real work done.
 * Pinned and device blocks live in two containers keyed and ordered by start address, which lets
 * release reject foreign pointers and lets copies check the device side. Module handles are
 * addresses of one-byte allocations mapped to the file's bytes. The destructor frees everything
 * still held.
 */
#include "gpu/HostGpuBackend.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>

namespace vexa_server {

namespace {

struct CodeText {
    int code;
    const char* text;
};

// The runtime's texts for the codes a memory or copy call can give.
constexpr CodeText kRuntimeTexts[] = {
    {0, "no error"},
    {1, "invalid argument"},
    {2, "out of memory"},
    {3, "initialization error"},
    {4, "driver shutting down"},
    {35, "CUDA driver version is insufficient for CUDA runtime version"},
    {46, "CUDA-capable device(s) is/are busy or unavailable"},
    {100, "no CUDA-capable device is detected"},
    {101, "invalid device ordinal"},
    {400, "invalid resource handle"},
    {700, "an illegal memory access was encountered"},
    {999, "unknown error"},
};

// Linear scan in which the first matching entry wins; returns nullptr when the code is absent.
template <std::size_t N>
const char* lookUp(const CodeText (&table)[N], int code) {
    for (const CodeText& entry : table) {
        if (entry.code == code) return entry.text;
    }
    return nullptr;
}

}  // namespace

// Frees blocks and module handles still held, so a test that skips a free leaves nothing
// allocated.
HostGpuBackend::~HostGpuBackend() {
    for (auto& block : _pinned) delete[] block.first;
    for (auto& block : _device) delete[] block.first;
    for (auto& module : _modules) delete[] reinterpret_cast<char*>(module.first);
}

// Counts the call before checking the plan, so planned failures are counted too. The plan is
// reset, so it fails only the next call, and 0 means go ahead.
int HostGpuBackend::enter(Operation operation) {
    ++_calls[operation];
    const int planned = _plannedFailure[operation];
    _plannedFailure[operation] = 0;
    return planned;
}

// A zero-byte request records no block and yields null, which release accepts. The nothrow new
// turns exhaustion into kMemoryAllocation instead of an exception.
int HostGpuBackend::allocate(Blocks& blocks, void** pointer, std::size_t bytes) {
    if (!pointer) return kInvalidValue;
    if (bytes == 0) {
        *pointer = nullptr;
        return kSuccess;
    }
    char* block = new (std::nothrow) char[bytes];
    if (!block) return kMemoryAllocation;
    blocks.emplace(block, bytes);
    *pointer = block;
    return kSuccess;
}

// Only a block's start address in this container is accepted. A pointer inside a block, or one
// from the other kind of memory, gives kInvalidValue and changes nothing.
int HostGpuBackend::release(Blocks& blocks, void* pointer) {
    if (!pointer) return kSuccess;
    auto found = blocks.find(static_cast<const char*>(pointer));
    if (found == blocks.end()) return kInvalidValue;
    delete[] found->first;
    blocks.erase(found);
    return kSuccess;
}

// Example: for a block at address 1000 of 64 bytes and a pointer at 1016, offset is 16, so 48
// bytes fit and 49 do not. Comparing bytes with block.second - offset avoids overflowing offset +
// bytes.
bool HostGpuBackend::inside(const Blocks& blocks, const void* pointer, std::size_t bytes) {
    auto after = blocks.upper_bound(static_cast<const char*>(pointer));
    if (after == blocks.begin()) return false;
    const auto& block = *std::prev(after);
    // Addresses as numbers: the pointer may belong to no block at all.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(pointer) -
                               reinterpret_cast<std::uintptr_t>(block.first);
    return offset < block.second && bytes <= block.second - offset;
}

int HostGpuBackend::allocatePinned(void** pointer, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(ALLOCATE_PINNED)) return planned;
    return allocate(_pinned, pointer, bytes);
}

int HostGpuBackend::freePinned(void* pointer) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(FREE_PINNED)) return planned;
    return release(_pinned, pointer);
}

int HostGpuBackend::allocateDevice(void** pointer, std::size_t bytes) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(ALLOCATE_DEVICE)) return planned;
    return allocate(_device, pointer, bytes);
}

int HostGpuBackend::freeDevice(void* pointer) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(FREE_DEVICE)) return planned;
    return release(_device, pointer);
}

// The caller holds _mutex. A zero-byte copy succeeds even with null pointers. Only the device side
// is checked against the blocks.
int HostGpuBackend::copyLocked(void* destination, const void* source, std::size_t bytes, CopyKind kind) {
    if (bytes == 0) return kSuccess;
    if (!destination || !source) return kInvalidValue;
    // The device side must lie inside one device block, as on a real GPU,
    // where a stray device address faults.
    switch (kind) {
        case COPY_HOST_TO_DEVICE:
            if (!inside(_device, destination, bytes)) return kInvalidValue;
            break;
        case COPY_DEVICE_TO_HOST:
            if (!inside(_device, source, bytes)) return kInvalidValue;
            break;
        default:
            return kInvalidValue;
    }
    // memmove tolerates overlapping source and destination.
    std::memmove(destination, source, bytes);
    return kSuccess;
}

int HostGpuBackend::copy(void* destination, const void* source, std::size_t bytes, CopyKind kind) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(COPY)) return planned;
    return copyLocked(destination, source, bytes, kind);
}

int HostGpuBackend::copyAsync(void* destination, const void* source, std::size_t bytes, CopyKind kind,
                              Stream) {
    // Done at once: finishing early is a legal schedule of a stream.
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(COPY_ASYNC)) return planned;
    return copyLocked(destination, source, bytes, kind);
}

// Takes no lock because it reads only the constant table, and it ignores failNext.
std::string HostGpuBackend::errorText(int code) {
    const char* text = lookUp(kRuntimeTexts, code);
    return text ? text : "unrecognized error code";
}

// A planned failure is returned before the null check. Open or read errors give
// kDriverFileNotFound, and an empty file gives kDriverInvalidImage.
int HostGpuBackend::loadModule(Module* module, const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(LOAD_MODULE)) return planned;
    if (!module) return kInvalidValue;
    std::ifstream file(path, std::ios::binary);
    if (!file) return kDriverFileNotFound;
    std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return kDriverFileNotFound;
    if (image.empty()) return kDriverInvalidImage;
    // A unique address stands for the handle.
    Module handle = reinterpret_cast<Module>(new char[1]);
    _modules.emplace(handle, std::move(image));
    *module = handle;
    return kSuccess;
}

// An unknown or already unloaded handle gives kDriverInvalidHandle.
int HostGpuBackend::unloadModule(Module module) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (int planned = enter(UNLOAD_MODULE)) return planned;
    auto found = _modules.find(module);
    if (found == _modules.end()) return kDriverInvalidHandle;
    delete[] reinterpret_cast<char*>(found->first);
    _modules.erase(found);
    return kSuccess;
}

// Replaces any earlier plan for this operation; a code of 0 cancels it.
void HostGpuBackend::failNext(Operation operation, int code) {
    std::lock_guard<std::mutex> lock(_mutex);
    _plannedFailure[operation] = code;
}

int HostGpuBackend::calls(Operation operation) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _calls[operation];
}

std::size_t HostGpuBackend::pinnedBlocks() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _pinned.size();
}

std::size_t HostGpuBackend::deviceBlocks() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _device.size();
}

std::size_t HostGpuBackend::loadedModules() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _modules.size();
}

// An empty result means the handle is not loaded, since loadModule refuses empty images.
std::string HostGpuBackend::moduleImage(Module module) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _modules.find(module);
    return found == _modules.end() ? std::string() : found->second;
}

}  // namespace vexa_server
