/*
 * Writes and reads one job global value as a type byte followed by the value's own form, and picks
 * the concrete Value class by that byte when reading. The server build also accepts string values.
 * The client build rejects type 11 like any unknown byte.
 */
#include "model/GlobalValueCodec.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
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
#include "model/ValueString.h"
#endif

namespace VEXA_NS {

void GlobalValueCodec::write(Value& value, std::ostream& out, bool networkByteOrder) {
    {
        // Scoped so that this parser ends before the value writes its own form to the same stream.
        BinaryParser parser(out, networkByteOrder);
        // The enum goes through int to char, so code 9 is written as the char item 9.
        parser.serialize(static_cast<char>(static_cast<int>(value.getDataType())));
    }
    value.serializeBinary(out, networkByteOrder);
}

std::shared_ptr<Value> GlobalValueCodec::read(std::istream& in, bool networkByteOrder,
                                              const std::string& badTypeText) {
    char typeByte = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(typeByte);
    }
    // Read as signed, so a byte of 0xFF is -1 and falls to default, as do 0 and 12.
    switch (static_cast<signed char>(typeByte)) {
        case 1:
            return ValueByte::deserializeBinary(in, networkByteOrder);
        case 2:
            return ValueInt::deserializeBinary(in, networkByteOrder);
        case 3:
            return ValueLong::deserializeBinary(in, networkByteOrder);
        case 4:
            return ValueFloat::deserializeBinary(in, networkByteOrder);
        case 5:
            return ValueDouble::deserializeBinary(in, networkByteOrder);
        case 6:
            return ValueByteArray::deserializeBinary(in, networkByteOrder);
        case 7:
            return ValueIntArray::deserializeBinary(in, networkByteOrder);
        case 8:
            return ValueLongArray::deserializeBinary(in, networkByteOrder);
        case 9:
            return ValueFloatArray::deserializeBinary(in, networkByteOrder);
        case 10:
            return ValueDoubleArray::deserializeBinary(in, networkByteOrder);
#ifdef VEXA_SERVER_BUILD
        // The client library has no string value class.
        case 11:
            return ValueString::deserializeBinary(in, networkByteOrder);
#endif
        default:
            // The caller chooses the text, naming the object being read, as Job does for its
            // global values.
            throw Poco::Exception(badTypeText);
    }
}

}  // namespace VEXA_NS
