#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/DataType.h"
#include "model/Namespace.h"
#include "model/Value.h"

namespace VEXA_NS {

// The shape shared by the five scalar value classes (ValueByte ... ValueDouble):
// the number kept in the object, no host buffer. Derived is the concrete
// class, which readers and copies make; T is the number's type.
//
// Binary form: the name as a string item, then the number as an item of the
// type's tag (1 to 5).
template <class Derived, class T, DataType Type>
class ScalarValue : public Value {
public:
    ScalarValue(T value, const std::string& name);

    // Reads the name and the number; the codec's failures pass out.
    static std::shared_ptr<Derived> deserializeBinary(std::istream& in, bool networkByteOrder);
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // All three give the address of the number.
    void* getData() override;
#ifdef VEXA_SERVER_BUILD
    void* getDeviceData() override;
    void* getDataAsPointerArray() override;
#endif
    std::uint32_t getSize() override;
    std::shared_ptr<Value> getCopy() override;
#ifdef VEXA_SERVER_BUILD
    void print() override;
#endif

    T& getValue() { return _value; }

private:
    T _value;
};

}  // namespace VEXA_NS
