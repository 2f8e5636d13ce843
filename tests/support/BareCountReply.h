#pragma once

#include <sstream>
#include <string>

#include "model/BinaryParser.h"
#include "model/DataType.h"
#include "model/EntityType.h"
#include "model/ParameterType.h"

namespace vexa_test {

// A reply envelope that a hostile peer can send in a few hundred bytes: a
// Kernel whose parameters each carry a byte array sent as a bare count of
// bytesEach (presence byte 0, no elements). Read without a bound, it would
// make the reader zero-fill parameters * bytesEach bytes.
class BareCountReply {
public:
    static std::string bytes(int parameters, int bytesEach, bool networkByteOrder) {
        std::ostringstream out;
        vexa_server::BinaryParser items(out, networkByteOrder);
        items.serialize(static_cast<char>(0));
        items.serialize(std::string());
        items.serialize(static_cast<char>(vexa_server::ENTITY_KERNEL));
        for (const char* text : {"k", "", "m", "1"}) items.serialize(std::string(text));
        items.serialize(1);
        items.serialize(parameters);
        for (int i = 0; i < parameters; ++i) {
            items.serialize("p" + std::to_string(i));
            items.serialize(std::string());
            items.serialize(i);
            items.serialize(static_cast<char>(vexa_server::DATA_TYPE_BYTE_ARRAY));
            items.serialize(static_cast<char>(vexa_server::PARAMETER_TYPE_OUTPUT));
            items.serialize(std::string());
            items.serialize(static_cast<char>(1));
            items.serialize("p" + std::to_string(i));
            items.serializeArray(static_cast<const char*>(nullptr), bytesEach);
        }
        return out.str();
    }
};

}  // namespace vexa_test
