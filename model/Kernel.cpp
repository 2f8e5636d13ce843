/*
 * Implements kernel building, parameter lookup, validation and the binary wire form, plus JSON
 * text and deep copies in server builds. Every parameter enters through addParameter, whether it
 * comes from a caller, from deserializeBinary or from getCopy, so the non-scalar list always
 * follows the main list. Wire reading mirrors writing: the header fields go through one
 * BinaryParser, then each Parameter reads or writes its own form on the same stream.
 */
#include "model/Kernel.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/DataType.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#endif

namespace VEXA_NS {

Kernel::Kernel(const std::string& name, const std::string& moduleName, const std::string& moduleVersion,
               int moduleType, const std::string& description)
    : _name(name),
      _description(description),
      _moduleName(moduleName),
      _moduleVersion(moduleVersion),
      _moduleType(moduleType) {}

void Kernel::addParameter(const std::shared_ptr<Parameter>& parameter) {
    if (!parameter) throw Poco::Exception("Failed add parameter. Parameter is empty");
    _parameterList.push_back(parameter);
    // The non-scalar list holds the same shared object, not a copy, so a value set through either
    // list is seen through both.
    if (!isScalarDataType(parameter->getDataType())) _nonScalarParameterList.push_back(parameter);
}

std::shared_ptr<Parameter> Kernel::getParameterByName(const std::string& name) const {
    // Linear scan; when two parameters share a name, the later one is never returned here.
    for (const auto& parameter : _parameterList) {
        if (parameter->getName() == name) return parameter;
    }
    throw Poco::Exception("Failed to find kernel parameter by name");
}

std::shared_ptr<Parameter> Kernel::getParameterByOrder(int order) const {
    // Orders are not checked for uniqueness, so a duplicated order resolves to the parameter added
    // first.
    for (const auto& parameter : _parameterList) {
        if (parameter->getOrder() == order) return parameter;
    }
    throw Poco::Exception("Failed to find kernel parameter by order");
}

void Kernel::setParameterValue(const std::string& name, const std::shared_ptr<Value>& value) {
    getParameterByName(name)->setValue(value);
}

void Kernel::setParameterValue(int order, const std::shared_ptr<Value>& value) {
    getParameterByOrder(order)->setValue(value);
}

void Kernel::setParameterGlobalValue(const std::string& name, const std::string& globalValueName) {
    getParameterByName(name)->setGlobalValue(globalValueName);
}

void Kernel::setParameterGlobalValue(int order, const std::string& globalValueName) {
    getParameterByOrder(order)->setGlobalValue(globalValueName);
}

std::int64_t Kernel::getParametersSize() const {
    std::int64_t size = 0;
    for (const auto& parameter : _parameterList) size += parameter->getValueSize();
    return size;
}

bool Kernel::validate(bool checkValues) const {
    if (_name.empty() || _moduleName.empty() || _moduleVersion.empty()) return false;
    // Types outside 0..4 fail here, e.g. a moduleType of 5 or -1 read from the wire.
    if (_moduleType < 0 || _moduleType > 4) return false;
    for (const auto& parameter : _parameterList) {
        if (!parameter->validate(checkValues)) return false;
    }
    return true;
}

void Kernel::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        // The block ends the parser before any parameter writes to out through its own
        // serializeBinary.
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(_name);
        parser.serialize(_description);
        parser.serialize(_moduleName);
        parser.serialize(_moduleVersion);
        parser.serialize(_moduleType);
        // The size is narrowed to int to match the int32 count that deserializeBinary reads.
        parser.serialize(static_cast<int>(_parameterList.size()));
    }
    for (const auto& parameter : _parameterList) parameter->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<Kernel> Kernel::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<Kernel>());
    std::string name;
    std::string description;
    std::string moduleName;
    std::string moduleVersion;
    int moduleType = 0;
    int count = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(name);
        parser.deserialize(description);
        parser.deserialize(moduleName);
        parser.deserialize(moduleVersion);
        parser.deserialize(moduleType);
        // The fields are read in write order, so description comes second.
        parser.deserialize(count);
    }
    // The constructor takes description last, unlike the wire order.
    auto kernel = std::make_shared<Kernel>(name, moduleName, moduleVersion, moduleType, description);
    // No reserve: the count is the sender's word, not bytes that arrived.
    // A parameter may sit in both of the kernel's lists.
    for (int i = 0; i < count; ++i) {
        ReadBudget::owe(2 * ReadBudget::kListEntry);
        // A parameter whose data type is not scalar is also added to the non-scalar list here, as
        // addParameter does for any caller.
        kernel->addParameter(Parameter::deserializeBinary(in, networkByteOrder));
    }
    return kernel;
}

#ifdef VEXA_SERVER_BUILD
std::shared_ptr<Kernel> Kernel::getCopy() const {
    auto copy = std::make_shared<Kernel>(_name, _moduleName, _moduleVersion, _moduleType, _description);
    // Going through addParameter rebuilds the copy's non-scalar list from the copied parameters,
    // so the copy shares no parameter with the original.
    for (const auto& parameter : _parameterList) copy->addParameter(parameter->getCopy());
    return copy;
}

// The template picks the serialize(const Kernel&) overload; its exception for an empty parameter
// list reaches the caller.
std::string Kernel::toJSON() { return JsonSerializer::text(*this); }

std::string Kernel::toListJSON() const {
    return JsonSerializer::text(*this, &JsonSerializer::serializeKernelAsList);
}
#endif

}  // namespace VEXA_NS
