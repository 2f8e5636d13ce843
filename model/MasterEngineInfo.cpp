/*
 * Builds the master's per-engine record and turns it into binary or JSON. The binary body is a
 * fixed run of items written by one BinaryParser, followed by an optional Device body that the
 * Device writes to the same stream. deserializeBinary reads them in that same order and rebuilds
 * the object through the three-argument constructor plus setters.
 */
#include "model/MasterEngineInfo.h"

#include <utility>

#include "model/BinaryParser.h"
#include "model/JsonSerializer.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

MasterEngineInfo::MasterEngineInfo(std::string ipAddress, int port, bool engineStatus)
    : _ipAddress(std::move(ipAddress)), _port(port), _engineStatus(engineStatus) {}

void MasterEngineInfo::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(_ipAddress);
        parser.serialize(_port);
        parser.serialize(static_cast<char>(_engineStatus ? 1 : 0));
        parser.serialize(_engineMessage);
        parser.serialize(_numberOfTask);
        parser.serialize(_version);
        parser.serialize(static_cast<char>(_device ? 1 : 0));
    }
    // The Device body follows only when the presence char was 1, and it is written after the
    // parser's block has closed.
    if (_device) _device->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<MasterEngineInfo> MasterEngineInfo::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<MasterEngineInfo>());
    std::string ipAddress;
    int port = 0;
    char engineStatus = 0;
    std::string engineMessage;
    int numberOfTask = 0;
    std::string version;
    char isDevice = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(ipAddress);
        parser.deserialize(port);
        parser.deserialize(engineStatus);
        parser.deserialize(engineMessage);
        parser.deserialize(numberOfTask);
        parser.deserialize(version);
        parser.deserialize(isDevice);
    }
    // Only address, port and status go through the constructor because they are const members; any
    // nonzero status byte, such as 2, becomes true.
    auto info = std::make_shared<MasterEngineInfo>(std::move(ipAddress), port, engineStatus != 0);
    info->setEngineMessage(engineMessage);
    info->setNumberOfTask(numberOfTask);
    info->setVersion(version);
    if (isDevice != 0) info->setDevice(Device::deserializeBinary(in, networkByteOrder));
    return info;
}

std::string MasterEngineInfo::toJSON() { return JsonSerializer::text(*this); }

}  // namespace VEXA_NS
