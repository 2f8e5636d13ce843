#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "model/Entity.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// Identity (name, version, type) and description of one module of GPU code.
// Type codes 0 to 4; 0 is a system module, 2 keeps its file per compute
// capability. Names and versions match as exact, case-sensitive strings.
// Immutable after construction, so it may be read from any thread.
class Module : public Entity {
public:
    // Module types run from 0 (the system modules) to 4.
    static bool isValidType(int type);

    // Throws Poco::Exception "Failed create Module object. Incorrect module
    // type" when type lies outside 0 to 4; nothing else is checked.
    Module(const std::string& name, const std::string& version, int type,
           const std::string& description = std::string());

    // True when name and version are non-empty and the type is valid.
    bool validate() const;

#ifdef VEXA_SERVER_BUILD
    // A new module with the same four fields.
    std::shared_ptr<Module> getCopy() const;
#endif

    const std::string& getName() const { return _name; }
    const std::string& getVersion() const { return _version; }
    int getType() const { return _type; }
    const std::string& getDescription() const { return _description; }

#ifdef VEXA_SERVER_BUILD
    // The JSON form: an object with "status" 0 and "error" "".
    std::string toJSON() override;
#endif

    // Items: name, version, description (strings), type (int32). Codec
    // failures propagate.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;
    // Reads the items above and builds the module through the constructor,
    // so a type outside 0 to 4 is refused with the constructor's text.
    static std::shared_ptr<Module> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::string _name;
    const std::string _description;
    const int _type;
    const std::string _version;
};

}  // namespace VEXA_NS
