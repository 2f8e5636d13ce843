#include "model/ArrayValue.h"

#include <iostream>
#include <utility>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/Limits.h"
#include "model/ReadBudget.h"
#include "model/ValueByteArray.h"
#include "model/ValueDoubleArray.h"
#include "model/ValueFloatArray.h"
#include "model/ValueIntArray.h"
#include "model/ValueLongArray.h"

namespace VEXA_NS {

namespace {

// getSize() is 32-bit: a size that reaches 2^32 would wrap, so it is refused
// like a length below 1.
template <class T>
void checkLength(int length) {
    if (length <= 0 ||
        static_cast<std::uint64_t>(length) * sizeof(T) >= Limits::kValueSizeLimit) {
        throw Poco::Exception("Failed initialize kernel parameter value. Incorrect array length");
    }
}

}  // namespace

template <class Derived, class T, DataType Type>
ArrayValue<Derived, T, Type>::ArrayValue(const T* data, int length, const std::string& name)
    : Value(Type, name), _length(length) {
    checkLength<T>(length);
    if (!data) throw Poco::Exception("Failed initialize kernel parameter value. Null data pointer");
    allocateHostMemory(reinterpret_cast<const char*>(data));
}

template <class Derived, class T, DataType Type>
ArrayValue<Derived, T, Type>::ArrayValue(int length, const std::string& name) : Value(Type, name), _length(length) {
    checkLength<T>(length);
#ifdef VEXA_SERVER_BUILD
    allocateHostMemory(nullptr);
#endif
}

template <class Derived, class T, DataType Type>
ArrayValue<Derived, T, Type>::ArrayValue(BinaryParser::Buffer<T> data, int length, const std::string& name)
    : Value(Type, name), _length(length) {
    checkLength<T>(length);
    if (!data) throw Poco::Exception("Failed initialize kernel parameter value. Null data pointer");
    adoptHostMemory(std::move(data));
}

template <class Derived, class T, DataType Type>
std::shared_ptr<Derived> ArrayValue<Derived, T, Type>::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<Derived>());
    BinaryParser parser(in, networkByteOrder);
    std::string name;
    parser.deserialize(name);
    BinaryParser::Buffer<T> data;
    int count = 0;
    parser.deserializeArray(data, count);
    if (data) return std::make_shared<Derived>(std::move(data), count, name);
    // A bare count: nothing was sent to back the buffer it asks for.
    checkLength<T>(count);
#ifdef VEXA_SERVER_BUILD
    // Counted apart from the budget, and whoever keeps the value takes a
    // share of the process-wide bound for it. A buffer that is resident once
    // made is charged to the budget as well, before it is made, so that
    // counts beside real bytes cannot make a body cost more than one budget.
    const std::uint64_t bytes = static_cast<std::uint64_t>(count) * sizeof(T);
    ReadBudget::chargeZeroFilled(bytes,
                                 "Failed deserialize kernel parameter value. Array length exceeds the request size");
    if (Value::isZeroFilledResident(bytes) &&
        !ReadBudget::take(ReadBudget::heapBlock(bytes))) {
        throw Poco::Exception(BinaryParser::kOverBudget);
    }
    auto value = std::make_shared<Derived>(count, name);
    value->markZeroFilled();
    return value;
#else
    return std::make_shared<Derived>(count, name);
#endif
}

template <class Derived, class T, DataType Type>
void ArrayValue<Derived, T, Type>::serializeBinary(std::ostream& out, bool networkByteOrder) {
    BinaryParser parser(out, networkByteOrder);
    parser.serialize(getName());
    parser.serializeArray(reinterpret_cast<const T*>(hostData()), _length);
}

template <class Derived, class T, DataType Type>
std::uint32_t ArrayValue<Derived, T, Type>::getSize() {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(_length) * sizeof(T));
}

template <class Derived, class T, DataType Type>
int ArrayValue<Derived, T, Type>::getLength() {
    return _length;
}

template <class Derived, class T, DataType Type>
std::shared_ptr<Value> ArrayValue<Derived, T, Type>::getCopy() {
#ifndef VEXA_SERVER_BUILD
    if (!hostData()) return std::make_shared<Derived>(_length, getName());
#endif
    return std::make_shared<Derived>(reinterpret_cast<const T*>(hostData()), _length, getName());
}

#ifdef VEXA_SERVER_BUILD
template <class Derived, class T, DataType Type>
void ArrayValue<Derived, T, Type>::print() {
    const T* elements = reinterpret_cast<const T*>(hostData());
    std::cout << "value: ";
    // After freeHostMemory() there is nothing left to show.
    for (int i = 0; elements && i < _length; ++i) std::cout << elements[i] << ' ';
    std::cout << std::endl;
}
#endif

template class ArrayValue<ValueByteArray, char, DATA_TYPE_BYTE_ARRAY>;
template class ArrayValue<ValueIntArray, int, DATA_TYPE_INT_ARRAY>;
template class ArrayValue<ValueLongArray, std::int64_t, DATA_TYPE_LONG_ARRAY>;
template class ArrayValue<ValueFloatArray, float, DATA_TYPE_FLOAT_ARRAY>;
template class ArrayValue<ValueDoubleArray, double, DATA_TYPE_DOUBLE_ARRAY>;

}  // namespace VEXA_NS
