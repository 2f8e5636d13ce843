#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/Entity.h"
#include "model/Namespace.h"
#include "model/Parameter.h"
#include "model/Value.h"

namespace VEXA_NS {

// One GPU function of a module: name, description, the module it belongs to
// (name, version, type 0..4) and its parameters in the order they were added.
//
// Wire form: string name, string description, string moduleName, string
// moduleVersion, int32 moduleType, int32 count, then count Parameter forms.
//
// No locks: built by one thread, afterwards only read, or copied with
// getCopy before it is changed.
class Kernel : public Entity {
public:
    // Empty parameter lists, no checks.
    Kernel(const std::string& name, const std::string& moduleName, const std::string& moduleVersion, int moduleType,
           const std::string& description);

    // Appends parameter to the parameter list, and to the non-scalar list as
    // well when its data type keeps its data in a buffer. Throws
    // Poco::Exception for an empty pointer.
    void addParameter(const std::shared_ptr<Parameter>& parameter);

    const std::string& getName() const { return _name; }
    const std::string& getDescription() const { return _description; }
    const std::string& getModuleName() const { return _moduleName; }
    const std::string& getModuleVersion() const { return _moduleVersion; }
    int getModuleType() const { return _moduleType; }
    std::vector<std::shared_ptr<Parameter>>& getParameterList() { return _parameterList; }
    const std::vector<std::shared_ptr<Parameter>>& getParameterList() const { return _parameterList; }
    // The parameters whose data type is not scalar: the same objects, in order.
    const std::vector<std::shared_ptr<Parameter>>& getNonScalarParameterList() const { return _nonScalarParameterList; }

    // The first parameter with that name, else Poco::Exception
    // "Failed to find kernel parameter by name".
    std::shared_ptr<Parameter> getParameterByName(const std::string& name) const;

    // The first parameter with that order, else Poco::Exception
    // "Failed to find kernel parameter by order".
    std::shared_ptr<Parameter> getParameterByOrder(int order) const;

    // Look the parameter up as above, then call its setValue or
    // setGlobalValue; every failure propagates.
    void setParameterValue(const std::string& name, const std::shared_ptr<Value>& value);
    void setParameterValue(int order, const std::shared_ptr<Value>& value);
    void setParameterGlobalValue(const std::string& name, const std::string& globalValueName);
    void setParameterGlobalValue(int order, const std::string& globalValueName);

    // The byte sizes of the parameters' values added up in 64 bits, so that
    // large values never wrap into a small or negative total.
    std::int64_t getParametersSize() const;

    // False unless name, moduleName and moduleVersion are set and moduleType
    // is 0..4, then false at the first parameter that fails its own
    // validate(checkValues). A kernel without parameters is valid.
    bool validate(bool checkValues) const;

#ifdef VEXA_SERVER_BUILD
    // The JSON form: an object with "status" 0 and "error" "" and the
    // Parameter forms. A kernel without parameters has none: Poco::Exception
    // "Failed kernel serialize. Kernel parameters list is empty".
    std::string toJSON() override;
    // A one-element summary list beside the Parameter forms; refused for a
    // kernel without parameters as toJSON is.
    std::string toListJSON() const;
#endif

    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads one kernel; codec, parameter and value failures propagate. A
    // count of 0 or less reads no parameter; the list grows only as
    // parameters actually arrive.
    static std::shared_ptr<Kernel> deserializeBinary(std::istream& in, bool networkByteOrder);

#ifdef VEXA_SERVER_BUILD
    // A deep copy: every parameter and value is copied, nothing is shared.
    std::shared_ptr<Kernel> getCopy() const;
#endif

private:
    const std::string _name;
    const std::string _description;
    const std::string _moduleName;
    const std::string _moduleVersion;
    const int _moduleType;
    std::vector<std::shared_ptr<Parameter>> _parameterList;
    std::vector<std::shared_ptr<Parameter>> _nonScalarParameterList;
};

}  // namespace VEXA_NS
