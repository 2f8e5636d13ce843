#pragma once

#include <iosfwd>
#include <memory>
#include <vector>

#include "model/Entity.h"
#include "model/Module.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// Modules in insertion order. The list shares its modules with whoever else
// holds the pointers. Not thread-safe; built by one thread, then only read.
class ModuleList : public Entity {
public:
    ModuleList() = default;
    // Copies the pointers; the modules themselves are shared.
    ModuleList(const ModuleList& other) = default;

    // Appends module; throws Poco::Exception for an empty pointer.
    void addModule(const std::shared_ptr<Module>& module);
    std::vector<std::shared_ptr<Module>>& getModules() { return _modules; }
    const std::vector<std::shared_ptr<Module>>& getModules() const { return _modules; }

#ifdef VEXA_SERVER_BUILD
    // The JSON form: an object with "status" 0 and "error" "", and "list" of
    // Module forms. Throws Poco::Exception when a module of the list is empty.
    std::string toJSON() override;
#endif

    // Items: the count (int32), then each module's body in list order.
    // Throws Poco::Exception when a module of the list is empty.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;
    // A count of 0 or less gives an empty list. Any failure of a module
    // body propagates and the list read so far is dropped.
    static std::shared_ptr<ModuleList> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    std::vector<std::shared_ptr<Module>> _modules;
};

}  // namespace VEXA_NS
