/*
 * Writes and reads the reply envelope. serializeBinary writes the status byte, error text and type
 * byte, then leaves the entity to write its own form. deserializeBinary reads those three items
 * inside a ReadBudget scope, opening one only when none is open. It then hands the rest of the
 * stream to readEntity, which picks the entity class's reader from the type code. Which types can
 * be read depends on the build: the server keeps an unknown type without an entity, while the
 * client throws.
 */
#include "model/Response.h"

#include <optional>
#include <utility>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"
#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "model/EngineSystemInfo.h"
#include "model/JobStatusList.h"
#include "model/JsonSerializer.h"
#include "model/TaskGroupResultList.h"
#endif

namespace VEXA_NS {

// A new envelope reports failure (status false) and carries no entity until one is set.
Response::Response() : _status(false), _entityType(ENTITY_NONE) {}

Response::Response(int entityType, std::shared_ptr<Entity> entity)
    : _status(false), _entityType(entityType), _entity(std::move(entity)) {}

void Response::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(static_cast<char>(_status ? 1 : 0));
        parser.serialize(_error);
        // Only the low byte goes out, and the reader sign-extends it. A type of 200 (0xC8) written
        // here reads back as -56.
        parser.serialize(static_cast<char>(_entityType & 0xFF));
    }
    if (_entityType != ENTITY_NONE) {
        // Checked only after the three items are written, so out already holds part of an envelope
        // when this throws.
        if (!_entity) throw Poco::Exception("Failed response binary serialize. Entity is empty");
        _entity->serializeBinary(out, networkByteOrder);
    }
}

namespace {

std::shared_ptr<Entity> readEntity(int entityType, std::istream& in, bool networkByteOrder) {
    // Dispatch uses only the type code. A reply whose status byte is 0 still has its entity read.
    switch (entityType) {
    case ENTITY_DEVICE:
        return Device::deserializeBinary(in, networkByteOrder);
    case ENTITY_DEVICE_LIST:
        return DeviceList::deserializeBinary(in, networkByteOrder);
    case ENTITY_JOB_RESULT:
        return JobResult::deserializeBinary(in, networkByteOrder);
    case ENTITY_JOB_STATUS:
        return JobStatus::deserializeBinary(in, networkByteOrder);
#ifdef VEXA_SERVER_BUILD
    case ENTITY_JOB_STATUS_LIST:
        return JobStatusList::deserializeBinary(in, networkByteOrder);
#endif
    case ENTITY_KERNEL:
        return Kernel::deserializeBinary(in, networkByteOrder);
    case ENTITY_KERNEL_LIST:
        return KernelList::deserializeBinary(in, networkByteOrder);
    case ENTITY_MODULE:
        return Module::deserializeBinary(in, networkByteOrder);
    case ENTITY_MODULE_LIST:
        return ModuleList::deserializeBinary(in, networkByteOrder);
#ifdef VEXA_SERVER_BUILD
    case ENTITY_TASK_GROUP_RESULT_LIST:
        return TaskGroupResultList::deserializeBinary(in, networkByteOrder);
    case ENTITY_ENGINE_SYSTEM_INFO:
        return EngineSystemInfo::deserializeBinary(in, networkByteOrder);
#endif
    case ENTITY_MODULE_FILE:
        return ModuleFile::deserializeBinary(in, networkByteOrder);
    default:
#ifdef VEXA_SERVER_BUILD
        // An unknown type names no reader; its bytes are left unread.
        return nullptr;
#else
        // The client builds fewer entity classes: a body it cannot read is
        // a failure, not an envelope that silently lacks its entity.
        throw Poco::Exception("Failed deserialize response. Unsupported entity type " + std::to_string(entityType));
#endif
    }
}

}  // namespace

std::shared_ptr<Response> Response::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // A reply read outside a request: one budget for the whole envelope, so
    // that many bare counts cannot each take the most a single one may.
    std::optional<ReadBudget::Scope> budget;
    // An outer scope, as when the reply is read within a larger read, is reused and charged. The
    // scope opened here closes when the function returns or throws, restoring the thread's earlier
    // state.
    if (!ReadBudget::isOpen()) budget.emplace(ReadBudget::defaultBytes());
    auto response = std::make_shared<Response>();
    char status = 0;
    std::string error;
    char entityType = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(status);
        parser.deserialize(error);
        parser.deserialize(entityType);
    }
    // Any nonzero byte counts as true.
    response->setStatus(status != 0);
    response->setError(std::move(error));
    // The type byte is signed: 0x80 and above read as negative types.
    const int type = static_cast<signed char>(entityType);
    response->setEntityType(type);
    // ENTITY_NONE means no entity bytes follow. In the server, readEntity returns null for an
    // unknown type, leaving the entity empty.
    if (type != ENTITY_NONE) response->setEntity(readEntity(type, in, networkByteOrder));
    return response;
}

#ifdef VEXA_SERVER_BUILD
// The JSON text comes from JsonSerializer and leaves out the entity.
std::string Response::toJSON() { return JsonSerializer::text(*this); }
#endif

}  // namespace VEXA_NS
