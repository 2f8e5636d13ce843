/*
 * Keeps modules in insertion order and carries them across the binary wire and, in server builds,
 * into JSON. addModule is the only way in during reading and keeps nulls out. A list filled
 * through the non-const getModules can still hold a null, which serializeBinary checks for each
 * entry.
 */
#include "model/ModuleList.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/Limits.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#endif

namespace VEXA_NS {

void ModuleList::addModule(const std::shared_ptr<Module>& module) {
    if (!module) throw Poco::Exception("Failed add module. Module is empty");
    _modules.push_back(module);
}

void ModuleList::serializeBinary(std::ostream& out, bool networkByteOrder) {
    // The size test comes before any write, so an oversize list leaves the stream untouched. A
    // null module, by contrast, is found only after the count and earlier bodies are written.
    if (_modules.size() > static_cast<std::size_t>(Limits::kMaxWireCount)) {
        throw Poco::Exception("Failed binary serialize. Incorrect array length");
    }
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(static_cast<int>(_modules.size()));
    }
    for (const auto& module : _modules) {
        if (!module) throw Poco::Exception("Failed serialize module list. Empty module");
        module->serializeBinary(out, networkByteOrder);
    }
}

std::shared_ptr<ModuleList> ModuleList::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<ModuleList>());
    int count = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(count);
    }
    auto list = std::make_shared<ModuleList>();
    // No reserve: the count comes from the wire and is not trusted to size
    // memory; a lying count fails at the first missing module body.
    for (int i = 0; i < count; ++i) {
        // Each entry is charged to ReadBudget before its Module body is read.
        ReadBudget::owe(ReadBudget::kListEntry);
        list->addModule(Module::deserializeBinary(in, networkByteOrder));
    }
    return list;
}

#ifdef VEXA_SERVER_BUILD
std::string ModuleList::toJSON() { return JsonSerializer::text(*this); }
#endif

}  // namespace VEXA_NS
