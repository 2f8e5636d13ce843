/*
 * Default bodies for the wire and JSON forms: no items and empty text.
 */
#include "model/Entity.h"

namespace VEXA_NS {

void Entity::serializeBinary(std::ostream&, bool) {}

#ifdef VEXA_SERVER_BUILD
std::string Entity::toJSON() { return std::string(); }
#endif

}  // namespace VEXA_NS
