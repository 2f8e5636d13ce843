#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <utility>

#include "model/Entity.h"
#include "model/EntityType.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// The reply envelope of every binary request: error flag, error text, entity
// type code and, when the code is not 0, the entity's own items.
// Not thread-safe; made for one reply.
class Response {
public:
    Response();
    Response(int entityType, std::shared_ptr<Entity> entity);
    virtual ~Response() = default;

    bool getStatus() const { return _status; }
    void setStatus(bool status) { _status = status; }
    const std::string& getError() const { return _error; }
    void setError(std::string error) { _error = std::move(error); }
    int getEntityType() const { return _entityType; }
    void setEntityType(int entityType) { _entityType = entityType; }
    std::shared_ptr<Entity>& getEntity() { return _entity; }
    void setEntity(const std::shared_ptr<Entity>& entity) { _entity = entity; }

    // Writes the envelope. A nonzero type without an entity fails with a
    // Poco::Exception after the three envelope items.
    void serializeBinary(std::ostream& out, bool networkByteOrder);

    // Reads an envelope written with the same byte-order flag: the three
    // items, then, when the type is 1 to 12, that entity with its class's
    // reader, whatever the error flag says. Server: any other type (above 12
    // or negative) is kept as read, with no entity and nothing more read.
    // Client: every type other than 0 whose class the client does not build
    // (5, 10, 11, unknown codes) throws Poco::Exception "Failed deserialize
    // response. Unsupported entity type N".
    // Every codec or entity-reader failure propagates at once; the stream is
    // left where it happened and no envelope is returned. Callers check the
    // error flag, then the entity's dynamic type.
    // With no ReadBudget open on this thread, the whole envelope is read
    // within one budget of ReadBudget::defaultBytes().
    static std::shared_ptr<Response> deserializeBinary(std::istream& in, bool networkByteOrder);

#ifdef VEXA_SERVER_BUILD
    // {"error":"...","status":"\u0001"} (or "\u0000"); the entity is never part of it.
    std::string toJSON();
#endif

private:
    bool _status;
    std::string _error;
    int _entityType;
    std::shared_ptr<Entity> _entity;
};

}  // namespace VEXA_NS
