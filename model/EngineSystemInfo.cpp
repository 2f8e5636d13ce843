/*
 * Writes and reads an engine's status report as six tagged items in a fixed order. Port and
 * version are fixed at construction, so the reader collects all six into locals, then builds the
 * object and sets the rest.
 */
#include "model/EngineSystemInfo.h"

#include "model/BinaryParser.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

EngineSystemInfo::EngineSystemInfo(int port, const std::string& version) : _port(port), _version(version) {}

void EngineSystemInfo::serializeBinary(std::ostream& out, bool networkByteOrder) {
    BinaryParser parser(out, networkByteOrder);
    parser.serialize(_ipAddress);
    parser.serialize(_port);
    parser.serialize(_version);
    // The bool travels as a char item of 1 or 0.
    parser.serialize(static_cast<char>(_systemStatus ? 1 : 0));
    parser.serialize(_systemMessage);
    parser.serialize(_numberOfTask);
}

std::shared_ptr<EngineSystemInfo> EngineSystemInfo::deserializeBinary(std::istream& in, bool networkByteOrder) {
    // The cost of one shared report is owed before reading starts.
    ReadBudget::owe(ReadBudget::sharedObject<EngineSystemInfo>());
    BinaryParser parser(in, networkByteOrder);
    std::string ipAddress;
    int port = 0;
    std::string version;
    char systemStatus = 0;
    std::string systemMessage;
    int numberOfTask = 0;
    parser.deserialize(ipAddress);
    parser.deserialize(port);
    parser.deserialize(version);
    parser.deserialize(systemStatus);
    parser.deserialize(systemMessage);
    parser.deserialize(numberOfTask);
    // Built only once every item has arrived, so a failed read creates no object.
    auto info = std::make_shared<EngineSystemInfo>(port, version);
    info->setIpAddress(ipAddress);
    info->setSystemStatus(systemStatus != 0);
    info->setSystemMessage(systemMessage);
    info->setNumberOfTask(numberOfTask);
    return info;
}

}  // namespace VEXA_NS
