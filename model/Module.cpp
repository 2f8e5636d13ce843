/*
 * Describes one module by name, version, type and description, with validation, copying and the
 * binary and JSON forms. Every object, including one read from the wire, is built by the
 * constructor, so a stored type always lies in 0 to 4.
 */
#include "model/Module.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#endif

namespace VEXA_NS {

// Inclusive range: 0 and 4 pass, -1 and 5 fail.
bool Module::isValidType(int type) { return type >= 0 && type <= 4; }

Module::Module(const std::string& name, const std::string& version, int type, const std::string& description)
    : _name(name), _description(description), _type(type), _version(version) {
    if (!isValidType(type)) throw Poco::Exception("Failed create Module object. Incorrect module type");
}

// For a built object the type test cannot fail, so only an empty name or version makes this false.
bool Module::validate() const { return !_name.empty() && !_version.empty() && isValidType(_type); }

#ifdef VEXA_SERVER_BUILD
std::shared_ptr<Module> Module::getCopy() const {
    return std::make_shared<Module>(_name, _version, _type, _description);
}
#endif

void Module::serializeBinary(std::ostream& out, bool networkByteOrder) {
    BinaryParser parser(out, networkByteOrder);
    // Version travels before description, unlike the field order.
    parser.serialize(_name);
    parser.serialize(_version);
    parser.serialize(_description);
    parser.serialize(_type);
}

std::shared_ptr<Module> Module::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<Module>());
    BinaryParser parser(in, networkByteOrder);
    std::string name;
    std::string version;
    std::string description;
    int type = 0;
    parser.deserialize(name);
    parser.deserialize(version);
    parser.deserialize(description);
    parser.deserialize(type);
    // The constructor takes version second and description last, so the wire order name, version,
    // description, type is reordered here.
    return std::make_shared<Module>(name, version, type, description);
}

#ifdef VEXA_SERVER_BUILD
std::string Module::toJSON() { return JsonSerializer::text(*this); }
#endif

}  // namespace VEXA_NS
