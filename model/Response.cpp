#include "model/Response.h"

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#endif

namespace VEXA_NS {

Response::Response() : _status(false), _entityType(ENTITY_NONE) {}

Response::Response(int entityType, std::shared_ptr<Entity> entity)
    : _status(false), _entityType(entityType), _entity(std::move(entity)) {}

void Response::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(static_cast<char>(_status ? 1 : 0));
        parser.serialize(_error);
        parser.serialize(static_cast<char>(_entityType & 0xFF));
    }
    if (_entityType != ENTITY_NONE) {
        if (!_entity) throw Poco::Exception("Failed response binary serialize. Entity is empty");
        _entity->serializeBinary(out, networkByteOrder);
    }
}

#ifdef VEXA_SERVER_BUILD
std::string Response::toJSON() {
    JsonSerializer serializer;
    return serializer.toString(serializer.serialize(*this));
}
#endif

}  // namespace VEXA_NS
