#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/Entity.h"
#include "model/Namespace.h"
#include "model/ParameterType.h"
#include "model/Value.h"

namespace VEXA_NS {

// One argument of a kernel: name, description, position, data type and
// direction (ParameterType), and for a call either a value of its own or the
// name of the job global value that supplies it.
//
// Wire form: string name, string description, int32 order, char dataType,
// char parameterType, string globalValueName, char isValue (1 or 0), then the
// value's own form when isValue is 1.
//
// No locks: built by one thread, afterwards only read, or copied with
// getCopy before it is changed.
class Parameter : public Entity {
public:
    // No value, no global value name, no checks.
    Parameter(const std::string& name, int order, int dataType, int parameterType, const std::string& description);
    Parameter(const std::string& name, int order, int dataType, int parameterType);

    // value must hold a value whose data type equals the parameter's, else
    // Poco::Exception "Failed set parameter value. Incorrect value  data type".
    void setValue(const std::shared_ptr<Value>& value);

    // Only an Input parameter takes a global value name, else Poco::Exception
    // "Failed set global value. Incorrect paramete type".
    void setGlobalValue(const std::string& globalValueName);

    const std::string& getName() const { return _name; }
    const std::string& getDescription() const { return _description; }
    int getOrder() const { return _order; }
    int getDataType() const { return _dataType; }
    int getParameterType() const { return _parameterType; }
    std::shared_ptr<Value>& getValue() { return _value; }
    const std::string& getGlobalValueName() const { return _globalValueName; }

    // The value's byte size, 0 without a value.
    std::uint32_t getValueSize() const;

    // The value's host data, null without a value.
    void* getValueData() const;

    // A data type outside 1..11 or a parameter type outside 1..3 is always
    // refused. With checkValues, the parameter must also hold a value or a
    // global value name, and only an Input parameter may name a global value.
    bool validate(bool checkValues) const;

#ifdef VEXA_SERVER_BUILD
    // The JSON form: an object with "status" 0 and "error" ""; value and global value
    // name are not part of it. A data type or parameter type without a text
    // throws the conversion's Poco::Exception.
    std::string toJSON() override;
#endif

    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads one parameter. Codec and value failures propagate; a global value
    // name on a non-Input parameter fails as setGlobalValue does; a value sent
    // for a data type outside 1..11 fails with "Failed deserialize kernel
    // parameter object. Incorrect value type" (in the client build, which has
    // no string value class, so does a value of data type 11).
    static std::shared_ptr<Parameter> deserializeBinary(std::istream& in, bool networkByteOrder);

#ifdef VEXA_SERVER_BUILD
    // A new parameter with the same fields and a deep copy of the value; a
    // parameter holding both a value and a global value name keeps only the
    // value in its copy.
    std::shared_ptr<Parameter> getCopy() const;
#endif

private:
    const std::string _name;
    const std::string _description;
    const int _order;
    const int _dataType;
    const int _parameterType;
    std::shared_ptr<Value> _value;
    std::string _globalValueName;
};

}  // namespace VEXA_NS
