#pragma once

#include <iosfwd>
#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// Root of every object that crosses the wire. Each class that is read from
// the wire adds a static deserializeBinary(std::istream&, bool) returning a
// std::shared_ptr of itself. Entities are held as std::shared_ptr.
class Entity {
public:
    virtual ~Entity() = default;

    // Writes the entity's items with the tagged codec; the base writes nothing.
    virtual void serializeBinary(std::ostream& out, bool networkByteOrder);

#ifdef VEXA_SERVER_BUILD
    // The entity's JSON text; empty for classes without a JSON form.
    virtual std::string toJSON();
#endif
};

}  // namespace VEXA_NS
