/*
 * Builds, checks and serializes tasks. The launch dimension check runs in a helper called from the
 * initialiser of the const _uuid, so an invalid task throws before any uuid is drawn.
 * serializeBinary writes the fixed header items through a scoped BinaryParser and then lets the
 * kernel write its own form to the same stream. deserializeBinary reads them back in that order
 * and hands them to the constructor, so tasks read from the wire pass through the same checks and
 * get a fresh uuid.
 */
#include "model/Task.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/LaunchDimensions.h"
#include "model/ReadBudget.h"
#include "model/UuidGenerator.h"

namespace VEXA_NS {

namespace {

// Runs inside the member initialiser list because _uuid is const and must be set there.
std::string checkedUuid(int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY, int blockDimZ) {
    LaunchDimensions::check("Failed create task object", gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY,
                            blockDimZ);
    return UuidGenerator::instance().createRandom();
}

}  // namespace

Task::Task(const std::string& name, const std::shared_ptr<Kernel>& kernel, int gridDimX, int gridDimY, int gridDimZ,
           int blockDimX, int blockDimY, int blockDimZ, int sharedMemory)
    : _name(name),
      _uuid(checkedUuid(gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ)),
      _kernel(kernel),
      _gridDimX(gridDimX),
      _gridDimY(gridDimY),
      _gridDimZ(gridDimZ),
      _blockDimX(blockDimX),
      _blockDimY(blockDimY),
      _blockDimZ(blockDimZ),
      _sharedMemory(sharedMemory) {}

// Without a kernel the kernel's validate is never called.
bool Task::validate() const { return _kernel && _kernel->validate(true); }

std::int64_t Task::getParametersSize() const {
    if (!_kernel) return 0;
    std::int64_t size = 0;
    // Sums the parameters' value sizes; for example, parameters of 4 and 8 bytes give 12.
    for (const auto& parameter : _kernel->getParameterList()) size += parameter->getValueSize();
    return size;
}

bool Task::isSingleThread() const {
    return LaunchDimensions::isSingleThread(_gridDimX, _gridDimY, _gridDimZ, _blockDimX, _blockDimY, _blockDimZ);
}

void Task::serializeBinary(std::ostream& out, bool networkByteOrder) {
    // The form has no way to say "no kernel"; refuse before writing anything.
    if (!_kernel) throw Poco::Exception("Failed serialize task object. Kernel is empty");
    {
        // The header items go through this parser, which goes out of scope before the kernel
        // writes its form to out.
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(_name);
        parser.serialize(_gridDimX);
        parser.serialize(_gridDimY);
        parser.serialize(_gridDimZ);
        parser.serialize(_blockDimX);
        parser.serialize(_blockDimY);
        parser.serialize(_blockDimZ);
        parser.serialize(_sharedMemory);
    }
    _kernel->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<Task> Task::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // The task object is charged to the read budget before its items are parsed.
    ReadBudget::owe(ReadBudget::sharedObject<Task>());
    std::string name;
    // Zero-initialised; a dimension left at 0 fails the constructor's check.
    int gridDimX = 0, gridDimY = 0, gridDimZ = 0, blockDimX = 0, blockDimY = 0, blockDimZ = 0, sharedMemory = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(name);
        parser.deserialize(gridDimX);
        parser.deserialize(gridDimY);
        parser.deserialize(gridDimZ);
        parser.deserialize(blockDimX);
        parser.deserialize(blockDimY);
        parser.deserialize(blockDimZ);
        parser.deserialize(sharedMemory);
    }
    // The kernel's form follows directly after sharedMemory, matching the write order.
    std::shared_ptr<Kernel> kernel = Kernel::deserializeBinary(in, networkByteOrder);
    // The constructor repeats the dimension checks on the values read and draws the new uuid.
    return std::make_shared<Task>(name, kernel, gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ,
                                  sharedMemory);
}

}  // namespace VEXA_NS
