/*
 * Builds the task lists the master sends to engines and reads them back on the engine side. A list
 * shares its job name through shared_ptr storage, keeps tasks as shared pointers and keeps global
 * values in a map keyed by name, so each name is held once. serializeBinary writes the header, the
 * global values in the map's iteration order, and then the tasks; each global value goes through
 * GlobalValueCodec and each task writes its own form. deserializeBinary reads the same sequence
 * back. A read list charges the read budget for itself and for each entry, stores values by name,
 * and adds tasks with size 0, so its memory total stays 0.
 */
#include "model/TaskList.h"

#include <utility>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/GlobalValueCodec.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

TaskList::TaskList(std::int64_t groupId, std::shared_ptr<const std::string> jobName, const std::string& jobUuid,
                   int gridDimX, int gridDimY, int gridDimZ, int blockDimX, int blockDimY, int blockDimZ,
                   int sharedMemory, int type)
    : _groupId(groupId),
      _jobUuid(jobUuid),
      _jobName(std::move(jobName)),
      _type(type),
      _gridDimX(gridDimX),
      _gridDimY(gridDimY),
      _gridDimZ(gridDimZ),
      _blockDimX(blockDimX),
      _blockDimY(blockDimY),
      _blockDimZ(blockDimZ),
      _sharedMemory(sharedMemory),
      _globalMemorySize(0) {}

// Delegates with fresh storage holding a copy of jobName.
TaskList::TaskList(std::int64_t groupId, const std::string& jobName, const std::string& jobUuid, int gridDimX,
                   int gridDimY, int gridDimZ, int blockDimX, int blockDimY, int blockDimZ, int sharedMemory,
                   int type)
    : TaskList(groupId, std::make_shared<const std::string>(jobName), jobUuid, gridDimX, gridDimY, gridDimZ,
               blockDimX, blockDimY, blockDimZ, sharedMemory, type) {}

#ifdef VEXA_SERVER_BUILD
// The copied pointers make both lists share the same Task objects, so a kernel changed through one
// list is seen through the other.
TaskList::TaskList(const TaskList& other)
    : Entity(other),
      _groupId(other._groupId),
      _jobUuid(other._jobUuid),
      _jobName(other._jobName),
      _type(other._type),
      _gridDimX(other._gridDimX),
      _gridDimY(other._gridDimY),
      _gridDimZ(other._gridDimZ),
      _blockDimX(other._blockDimX),
      _blockDimY(other._blockDimY),
      _blockDimZ(other._blockDimZ),
      _sharedMemory(other._sharedMemory),
      _taskList(other._taskList),
      _globalMemorySize(0) {}
#endif

void TaskList::addTask(const std::shared_ptr<Task>& task, std::int64_t size) {
    // Refused so serializeBinary can dereference every task.
    if (!task) throw Poco::Exception("Failed add task. Task is empty");
    _taskList.push_back(task);
    // size is added without checks; a negative size lowers the total.
    _globalMemorySize += size;
}

void TaskList::addGlobalValue(const std::shared_ptr<Value>& value) {
    if (!value) throw Poco::Exception("Failed add global value. Global value is empty");
    // Several tasks of a list may name one value; the first copy is the one kept.
    _globalValues.emplace(value->getName(), value);
}

std::shared_ptr<Value> TaskList::getGlobalValue(const std::string& name) const {
    const auto it = _globalValues.find(name);
    // A missing name gives an empty pointer, not an exception.
    return it == _globalValues.end() ? nullptr : it->second;
}

bool TaskList::hasZeroDimension() const {
    // Only 0 is reported; a negative dimension such as -1 gives false here.
    return _gridDimX == 0 || _gridDimY == 0 || _gridDimZ == 0 || _blockDimX == 0 || _blockDimY == 0 ||
           _blockDimZ == 0;
}

void TaskList::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(static_cast<std::int64_t>(_groupId));
        parser.serialize(*_jobName);
        parser.serialize(_jobUuid);
        // The type goes on the wire as one byte.
        parser.serialize(static_cast<char>(_type));
        parser.serialize(_gridDimX);
        parser.serialize(_gridDimY);
        parser.serialize(_gridDimZ);
        parser.serialize(_blockDimX);
        parser.serialize(_blockDimY);
        parser.serialize(_blockDimZ);
        parser.serialize(_sharedMemory);
        // Names in the map are unique, so no name is written twice.
        parser.serialize(static_cast<int>(_globalValues.size()));
    }
    // The unordered_map's iteration order is unspecified, and readers store values by name, so
    // lookups do not depend on it.
    for (const auto& entry : _globalValues) GlobalValueCodec::write(*entry.second, out, networkByteOrder);
    // The task count follows the last global value.
    BinaryParser(out, networkByteOrder).serialize(static_cast<int>(_taskList.size()));
    for (const auto& task : _taskList) task->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<TaskList> TaskList::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // With the shared storage of its job name.
    ReadBudget::owe(ReadBudget::sharedObject<TaskList>() + ReadBudget::sharedObject<std::string>());
    // Locals stay zero or empty until parsed; the list is built only after the whole header.
    std::int64_t groupId = 0;
    std::string jobName;
    std::string jobUuid;
    char type = 0;
    int gridDimX = 0, gridDimY = 0, gridDimZ = 0, blockDimX = 0, blockDimY = 0, blockDimZ = 0;
    int sharedMemory = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(groupId);
        parser.deserialize(jobName);
        parser.deserialize(jobUuid);
        parser.deserialize(type);
        parser.deserialize(gridDimX);
        parser.deserialize(gridDimY);
        parser.deserialize(gridDimZ);
        parser.deserialize(blockDimX);
        parser.deserialize(blockDimY);
        parser.deserialize(blockDimZ);
        parser.deserialize(sharedMemory);
    }
    // The type byte is widened through signed char, so a byte with its top bit set reads as
    // negative, for example 0xFF as -1, whatever the signedness of char.
    auto list = std::make_shared<TaskList>(groupId, std::make_shared<const std::string>(std::move(jobName)), jobUuid,
                                           gridDimX, gridDimY, gridDimZ, blockDimX, blockDimY, blockDimZ,
                                           sharedMemory, static_cast<int>(static_cast<signed char>(type)));
    int valueCount = 0;
    BinaryParser(in, networkByteOrder).deserialize(valueCount);
    for (int i = 0; i < valueCount; ++i) {
        std::shared_ptr<Value> value =
            GlobalValueCodec::read(in, networkByteOrder,
                                   "Failed deserialize TaskList object. Incorrect global value type");
        // Listed and indexed by name; charged with the next item read.
        ReadBudget::owe(ReadBudget::kListEntry + ReadBudget::indexEntry() +
                        ReadBudget::text(value->getName().size()));
        // A value whose name is already stored is dropped, but its charge above has already been
        // made.
        list->addGlobalValue(value);
    }
    int taskCount = 0;
    BinaryParser(in, networkByteOrder).deserialize(taskCount);
    for (int i = 0; i < taskCount; ++i) {
        ReadBudget::owe(ReadBudget::kListEntry);
        // Added with size 0, so the memory total of a read list stays 0.
        list->addTask(Task::deserializeBinary(in, networkByteOrder), 0);
    }
    return list;
}

}  // namespace VEXA_NS
