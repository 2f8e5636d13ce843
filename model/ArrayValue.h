#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

#include "model/BinaryParser.h"
#include "model/DataType.h"
#include "model/Namespace.h"
#include "model/Value.h"

namespace VEXA_NS {

// The shape shared by the five array value classes (ValueByteArray ...
// ValueDoubleArray): length elements of type T in the value's host buffer.
// Derived is the concrete class, which readers and copies make.
//
// The constructors refuse, in this order: a length of 0 or below, or one
// whose byte size would reach 2^32 (getSize() is 32-bit), with "Failed
// initialize kernel parameter value. Incorrect array length"; then a null
// data pointer with "Failed initialize kernel parameter value. Null data
// pointer".
//
// Binary form: the name as a string item, then an array item of the type's
// tag (6 to 10) with presence byte 1 and every element, or, for a value
// without a buffer, presence byte 0 and no elements.
//
// In the client build the length constructor allocates nothing: it makes a
// length-only value, which travels as its element count alone and which the
// master fills with zeros when it reads it.
template <class Derived, class T, DataType Type>
class ArrayValue : public Value {
public:
    // Copies length elements from data into a new host buffer.
    ArrayValue(const T* data, int length, const std::string& name);
    // Server: a new host buffer of length zero elements. Client: no buffer.
    ArrayValue(int length, const std::string& name);
    // Keeps the length elements a read put in data as the host buffer (copied
    // once more only into pinned memory).
    ArrayValue(BinaryParser::Buffer<T> data, int length, const std::string& name);

    // Reads the name and the array item. An item sent as a bare count
    // (presence byte 0) gives a value made by the length constructor; on the
    // server its zero-filled buffer is first counted against the thread's
    // read (ReadBudget::chargeZeroFilled), so a short body cannot claim a
    // huge buffer, and also charged to the read budget when it is resident
    // once made (Value::isZeroFilledResident). The value is marked
    // zero-filled (zeroFilledSize), so that whoever keeps it can take its
    // share of the process-wide bound.
    static std::shared_ptr<Derived> deserializeBinary(std::istream& in, bool networkByteOrder);
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    std::uint32_t getSize() override;
    int getLength() override;
    // A copy of a length-only value is a length-only value of the same length.
    std::shared_ptr<Value> getCopy() override;
#ifdef VEXA_SERVER_BUILD
    void print() override;
#endif

private:
    const int _length;
};

}  // namespace VEXA_NS
