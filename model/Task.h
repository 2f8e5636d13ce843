#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/Entity.h"
#include "model/Kernel.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// One call of a kernel: its launch dimensions, shared memory size and the
// kernel whose parameters carry the call's values or global value names.
// Every task gets a fresh random uuid when it is constructed, also when it is
// read from the wire; the uuid is not part of the binary form.
//
// Wire form: string name, six int32 dimensions (grid X, Y, Z, block X, Y, Z),
// int32 sharedMemory, then the kernel's form.
//
// No locks: built by one thread, afterwards only read (tasks are shared
// between a job and its task lists).
class Task : public Entity {
public:
    // Each dimension must be at least 1; the first that is not, in the order
    // of the arguments, throws Poco::Exception "Failed create task object.
    // Grid DimX is less then 1" (and so on for each dimension). sharedMemory
    // is not tested. The uuid is taken after the checks.
    Task(const std::string& name, const std::shared_ptr<Kernel>& kernel, int gridDimX, int gridDimY, int gridDimZ,
         int blockDimX, int blockDimY, int blockDimZ, int sharedMemory);

    const std::string& getName() const { return _name; }
    const std::string& getUuid() const { return _uuid; }
    std::shared_ptr<Kernel>& getKernel() { return _kernel; }
    int getGridDimX() const { return _gridDimX; }
    int getGridDimY() const { return _gridDimY; }
    int getGridDimZ() const { return _gridDimZ; }
    int getBlockDimX() const { return _blockDimX; }
    int getBlockDimY() const { return _blockDimY; }
    int getBlockDimZ() const { return _blockDimZ; }
    int getSharedMemory() const { return _sharedMemory; }

    // True when the task has a kernel and the kernel passes validate(true).
    bool validate() const;

    // The byte sizes of the kernel parameters' own values; 0 without a kernel.
    std::int64_t getParametersSize() const;

    // True when all six dimensions are at most 1.
    bool isSingleThread() const;

    // A task without a kernel cannot be written: Poco::Exception.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads one task; codec, kernel and value failures and the dimension
    // checks propagate, and nothing is returned then.
    static std::shared_ptr<Task> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::string _name;
    const std::string _uuid;
    std::shared_ptr<Kernel> _kernel;
    const int _gridDimX;
    const int _gridDimY;
    const int _gridDimZ;
    const int _blockDimX;
    const int _blockDimY;
    const int _blockDimZ;
    const int _sharedMemory;
};

}  // namespace VEXA_NS
