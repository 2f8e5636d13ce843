/*
 * Builds, checks, copies and reads or writes kernel parameters. A Parameter's name, description,
 * order, data type and direction are fixed at construction; only the value and the global value
 * name change, and each goes through a setter that checks it. serializeBinary writes the fixed
 * items and a presence flag through a BinaryParser, then lets the value write its own form.
 * deserializeBinary reads the same items in the same order, first noting the parameter's size with
 * ReadBudget, and calls readValue to pick the value reader from the data type already read.
 */
#include "model/Parameter.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/DataType.h"
#include "model/ReadBudget.h"
#include "model/ValueByte.h"
#include "model/ValueByteArray.h"
#include "model/ValueDouble.h"
#include "model/ValueDoubleArray.h"
#include "model/ValueFloat.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "model/ValueIntArray.h"
#include "model/ValueLong.h"
#include "model/ValueLongArray.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#include "model/ValueString.h"
#endif

namespace VEXA_NS {

namespace {

// Relies on the data type codes being contiguous from DATA_TYPE_BYTE to DATA_TYPE_STRING. The
// string code counts as valid in the client build as well, even though readValue cannot read it
// there.
bool isValidDataType(int dataType) { return dataType >= DATA_TYPE_BYTE && dataType <= DATA_TYPE_STRING; }

// The reader is chosen by the data type the parameter already declared: the
// value's own form carries no type byte.
std::shared_ptr<Value> readValue(int dataType, std::istream& in, bool networkByteOrder) {
    switch (dataType) {
        case DATA_TYPE_BYTE:
            return ValueByte::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_INT:
            return ValueInt::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_LONG:
            return ValueLong::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_FLOAT:
            return ValueFloat::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_DOUBLE:
            return ValueDouble::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_BYTE_ARRAY:
            return ValueByteArray::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_INT_ARRAY:
            return ValueIntArray::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_LONG_ARRAY:
            return ValueLongArray::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_FLOAT_ARRAY:
            return ValueFloatArray::deserializeBinary(in, networkByteOrder);
        case DATA_TYPE_DOUBLE_ARRAY:
            return ValueDoubleArray::deserializeBinary(in, networkByteOrder);
#ifdef VEXA_SERVER_BUILD
        // The client library has no string value class.
        case DATA_TYPE_STRING:
            return ValueString::deserializeBinary(in, networkByteOrder);
#endif
        // Reached for any code the switch does not list, including DATA_TYPE_STRING in the client
        // build. The stream is left just after the isValue byte.
        default:
            throw Poco::Exception("Failed deserialize kernel parameter object. Incorrect value type");
    }
}

}  // namespace

Parameter::Parameter(const std::string& name, int order, int dataType, int parameterType,
                     const std::string& description)
    : _name(name), _description(description), _order(order), _dataType(dataType), _parameterType(parameterType) {}

Parameter::Parameter(const std::string& name, int order, int dataType, int parameterType)
    : Parameter(name, order, dataType, parameterType, std::string()) {}

void Parameter::setValue(const std::shared_ptr<Value>& value) {
    // An empty pointer is refused like a mismatch rather than dereferenced.
    if (!value || static_cast<int>(value->getDataType()) != _dataType) {
        throw Poco::Exception("Failed set parameter value. Incorrect value  data type");
    }
    // Only the pointer is stored. Another owner of the same value object sees and makes the same
    // changes.
    _value = value;
}

// Only the name is kept; whether the job has a global value of that name is not checked here. An
// empty name is accepted and clears an earlier one.
void Parameter::setGlobalValue(const std::string& globalValueName) {
    if (_parameterType != PARAMETER_TYPE_INPUT) {
        throw Poco::Exception("Failed set global value. Incorrect paramete type");
    }
    _globalValueName = globalValueName;
}

std::uint32_t Parameter::getValueSize() const { return _value ? _value->getSize() : 0; }

void* Parameter::getValueData() const { return _value ? _value->getData() : nullptr; }

bool Parameter::validate(bool checkValues) const {
    // Codes the JSON form could not name are refused even for definitions,
    // so that whatever the catalogue stores can be shown later.
    if (!isValidDataType(_dataType) || !isValidParameterType(_parameterType)) return false;
    // A definition without call data is complete once its codes are valid.
    if (!checkValues) return true;
    // A call needs a source for the argument: either its own value or the name of a global value.
    if (!_value && _globalValueName.empty()) return false;
    if (!_globalValueName.empty() && _parameterType != PARAMETER_TYPE_INPUT) return false;
    return true;
}

void Parameter::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        // The parser lives in its own block, so it is gone before the value writes its form to the
        // same stream.
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(_name);
        parser.serialize(_description);
        parser.serialize(_order);
        // Each code goes as a single byte. The valid codes (1..11 and 1..3) fit in one byte and
        // read back unchanged.
        parser.serialize(static_cast<char>(_dataType));
        parser.serialize(static_cast<char>(_parameterType));
        parser.serialize(_globalValueName);
        // Tells the reader whether a value form follows the fixed items.
        parser.serialize(static_cast<char>(_value ? 1 : 0));
    }
    if (_value) _value->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<Parameter> Parameter::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // Notes the parameter object's size before any item is read, so the first item read charges it
    // along with its own bytes. With no budget open, nothing is counted.
    ReadBudget::owe(ReadBudget::sharedObject<Parameter>());
    std::string name;
    std::string description;
    int order = 0;
    char dataType = 0;
    char parameterType = 0;
    std::string globalValueName;
    char isValue = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(name);
        parser.deserialize(description);
        parser.deserialize(order);
        parser.deserialize(dataType);
        parser.deserialize(parameterType);
        parser.deserialize(globalValueName);
    }
    // The type bytes are signed on the wire.
    auto parameter = std::make_shared<Parameter>(name, order, static_cast<int>(static_cast<signed char>(dataType)),
                                                 static_cast<int>(static_cast<signed char>(parameterType)),
                                                 description);
    // Set through setGlobalValue, so a name on a non-Input parameter throws here before the value
    // is read.
    if (!globalValueName.empty()) parameter->setGlobalValue(globalValueName);
    // A fresh parser reads the flag after construction, keeping the write order: the flag comes
    // after the global value name.
    BinaryParser(in, networkByteOrder).deserialize(isValue);
    // Only a positive byte means a value follows. For example, 0x01 reads a value, while 0x00 or
    // 0xFF (-1) read nothing more. setValue still checks that the reader returned the declared
    // type.
    if (static_cast<signed char>(isValue) > 0) {
        parameter->setValue(readValue(parameter->getDataType(), in, networkByteOrder));
    }
    return parameter;
}

#ifdef VEXA_SERVER_BUILD
std::shared_ptr<Parameter> Parameter::getCopy() const {
    auto copy = std::make_shared<Parameter>(_name, _order, _dataType, _parameterType, _description);
    if (_value) {
        // The value is deep-copied, so changing the copy leaves this parameter untouched. The
        // global value name is not set when a value exists.
        copy->setValue(_value->getCopy());
    } else if (!_globalValueName.empty()) {
        // Cannot throw, because the original passed the same direction check and the direction is
        // const.
        copy->setGlobalValue(_globalValueName);
    }
    return copy;
}

// The JSON text comes from JsonSerializer.
std::string Parameter::toJSON() { return JsonSerializer::text(*this); }
#endif

}  // namespace VEXA_NS
