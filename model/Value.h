#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/BinaryParser.h"
#include "model/DataType.h"
#include "model/Entity.h"
#include "model/Namespace.h"

#ifdef VEXA_SERVER_BUILD
#include "gpu/GpuBackend.h"
#endif

namespace VEXA_NS {

// The data of one kernel parameter or job global value: a number kept in the
// object (scalars), or an array or text kept in a host buffer that the value
// allocates and owns. In the server the buffer is pinned memory of the GPU
// runtime when "memory.type" was nonzero at construction, else ordinary heap
// memory; a value may also own a copy of its data in GPU memory.
//
// Values are made with std::make_shared and passed as std::shared_ptr. They
// carry no lock: one thread builds and fills a value, afterwards it is only
// read. Not copyable; getCopy() makes a deep copy.
class Value : public Entity {
public:
    // Reads "memory.type" (integer, 0 when unset) to choose the host memory.
    Value(DataType dataType, const std::string& name);
    // Releases the GPU copy, then the host buffer. Never throws: a failing
    // release is logged at error level on the logger "Value" and its block
    // is left.
    ~Value() override;

    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    // The host buffer, or for scalars the address of the number.
    virtual void* getData();
#ifdef VEXA_SERVER_BUILD
    // The GPU copy, or for scalars the address of the number.
    virtual void* getDeviceData();
#endif
    // Where the GPU pointer is kept (the entry of a kernel's argument list),
    // or for scalars the address of the number. The client build has no GPU
    // copy: there it is null for every value.
    virtual void* getDataAsPointerArray();
    // Byte size of the data: always below 2^32.
    virtual std::uint32_t getSize() = 0;
    // Element count; 0 for scalars.
    virtual int getLength();
    // A deep copy with the same name and a buffer of its own, in the memory
    // kind configured now; the GPU copy is not copied.
    virtual std::shared_ptr<Value> getCopy() = 0;
#ifdef VEXA_SERVER_BUILD
    // Writes "value: " and the content to standard output; the base and
    // strings write nothing.
    virtual void print();
#endif

    const std::string& getName() const { return _name; }
    DataType getDataType() const { return _dataType; }

    // The byte size of the host buffer while it is the zero-filled one made
    // for an array read as a bare count (markZeroFilled); 0 otherwise. Who
    // keeps such values accounts for them (ReadBudget::Hold).
    std::uint32_t zeroFilledSize() { return _zeroFilled && _hostData ? getSize() : 0; }

    // True when a zero-filled host buffer of size bytes made now (by
    // allocateHostMemory without a source) is resident at once: readers
    // charge such a buffer to their budget as they charge bytes that arrived.
    static bool isZeroFilledResident(std::uint64_t size);

    // Gives the value its host buffer of getSize() bytes, copied from source
    // or zero-filled when source is null; a buffer the value held is freed
    // after the copy (source may point into it). A zero-filled heap buffer of
    // 64 KiB or more is a mapping of memory the system hands out already
    // zeroed, so its pages cost no resident memory until they are written; a
    // smaller one (calloc clears reused heap) and a pinned one (page-locked)
    // are resident once made. Pinned allocation failures throw GpuException,
    // ordinary ones std::bad_alloc; a failure to free the old buffer throws
    // as freeHostMemory() does, keeping the old buffer.
    void allocateHostMemory(const char* source);
    // Releases the host buffer; none is no error. A failed pinned release
    // throws GpuException and keeps the buffer.
    void freeHostMemory();

#ifdef VEXA_SERVER_BUILD
    bool isPinned() const { return _pinned; }

    // GPU memory of getSize() bytes (a GPU copy already held is freed
    // first), and copies between it and the host buffer. Missing buffers throw Poco::Exception before any GPU call;
    // GPU failures throw GpuException.
    void allocateDeviceMemory();
    void copyToDevice();
    void copyToHost();
    void copyToDeviceAsync(vexa_server::GpuBackend::Stream& stream);
    void copyToHostAsync(vexa_server::GpuBackend::Stream& stream);
    // Releases the GPU copy; none is no error. A failure throws GpuException
    // and keeps the pointer, so the release can be tried again.
    void freeDeviceMemory();
#endif

protected:
    char* hostData() const { return _hostData; }

    // Makes buffer, getSize() bytes, the host buffer without copying it; with
    // pinned memory configured its bytes are copied into a pinned buffer
    // instead and it is released. When it throws (as allocateHostMemory does)
    // buffer is released with the call.
    void adoptHostMemory(BinaryParser::Buffer<void> buffer);

    // Notes that the host buffer is the zero-filled one of a bare count, until
    // the buffer is replaced or released.
    void markZeroFilled() { _zeroFilled = true; }

private:
    const std::string _name;
    const DataType _dataType;
    char* _hostData = nullptr;
    // The host buffer is an anonymous mapping of this many bytes (0: it is
    // not), released with munmap instead of std::free.
    std::size_t _hostMapped = 0;
    bool _zeroFilled = false;
#ifdef VEXA_SERVER_BUILD
    void* _deviceData = nullptr;
    const bool _pinned;
#endif
};

}  // namespace VEXA_NS
