/*
 * Implements the shared scalar value template once and instantiates it at the end for the five
 * number types, so the concrete classes link against these definitions. The number lives inline in
 * the object, so every data accessor returns its address and the size is sizeof(T). A read first
 * charges the read budget for the object, then parses the name and the number in the order
 * serializeBinary writes them. Copies and reads build the concrete Derived class from that name
 * and number.
 */
#include "model/ScalarValue.h"

#ifdef VEXA_SERVER_BUILD
#include <iostream>
#endif

#include "model/BinaryParser.h"
#include "model/ReadBudget.h"
#include "model/ValueByte.h"
#include "model/ValueDouble.h"
#include "model/ValueFloat.h"
#include "model/ValueInt.h"
#include "model/ValueLong.h"

namespace VEXA_NS {

template <class Derived, class T, DataType Type>
ScalarValue<Derived, T, Type>::ScalarValue(T value, const std::string& name) : Value(Type, name), _value(value) {}

template <class Derived, class T, DataType Type>
std::shared_ptr<Derived> ScalarValue<Derived, T, Type>::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // The concrete object is charged to the read budget before any byte of it is parsed.
    ReadBudget::owe(ReadBudget::sharedObject<Derived>());
    BinaryParser parser(in, networkByteOrder);
    std::string name;
    parser.deserialize(name);
    // Value-initialised, so the variable holds zero until deserialize fills it.
    T value{};
    parser.deserialize(value);
    return std::make_shared<Derived>(value, name);
}

template <class Derived, class T, DataType Type>
void ScalarValue<Derived, T, Type>::serializeBinary(std::ostream& out, bool networkByteOrder) {
    BinaryParser parser(out, networkByteOrder);
    parser.serialize(getName());
    // Must stay in the order deserializeBinary reads: name first, then the number.
    parser.serialize(_value);
}

template <class Derived, class T, DataType Type>
void* ScalarValue<Derived, T, Type>::getData() {
    return &_value;
}

#ifdef VEXA_SERVER_BUILD
template <class Derived, class T, DataType Type>
void* ScalarValue<Derived, T, Type>::getDeviceData() {
    return &_value;
}

template <class Derived, class T, DataType Type>
void* ScalarValue<Derived, T, Type>::getDataAsPointerArray() {
    return &_value;
}
#endif

template <class Derived, class T, DataType Type>
std::uint32_t ScalarValue<Derived, T, Type>::getSize() {
    // The number's own size, for example sizeof(int) for ValueInt, since no buffer is held.
    return sizeof(T);
}

template <class Derived, class T, DataType Type>
std::shared_ptr<Value> ScalarValue<Derived, T, Type>::getCopy() {
    // A new object of the concrete class holding the same number and name.
    return std::make_shared<Derived>(_value, getName());
}

#ifdef VEXA_SERVER_BUILD
template <class Derived, class T, DataType Type>
void ScalarValue<Derived, T, Type>::print() {
    // For ValueByte, operator<< on a char writes it as a character, not as its numeric value.
    std::cout << "value: " << _value << std::endl;
}
#endif

// Member definitions exist only in this file, so a scalar class over another T needs its own
// instantiation line here.
template class ScalarValue<ValueByte, char, DATA_TYPE_BYTE>;
template class ScalarValue<ValueInt, int, DATA_TYPE_INT>;
template class ScalarValue<ValueLong, std::int64_t, DATA_TYPE_LONG>;
template class ScalarValue<ValueFloat, float, DATA_TYPE_FLOAT>;
template class ScalarValue<ValueDouble, double, DATA_TYPE_DOUBLE>;

}  // namespace VEXA_NS
