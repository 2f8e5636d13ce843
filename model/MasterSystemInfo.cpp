/*
 * Builds the master's system-wide summary and moves it through binary and JSON. The engine list
 * holds no null entries: setMasterEngineInfoList refuses them, and deserializeBinary appends only
 * results of MasterEngineInfo::deserializeBinary, which come from make_shared or throw.
 * serializeBinary relies on that when it dereferences each entry without a check.
 */
#include "model/MasterSystemInfo.h"

#include <algorithm>

#include <Poco/Exception.h>

#include "model/BinaryParser.h"
#include "model/JsonSerializer.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

MasterSystemInfo::MasterSystemInfo(const std::string& systemVersion, const std::string& systemStatus)
    : _systemVersion(systemVersion), _systemStatus(systemStatus) {}

void MasterSystemInfo::setMasterEngineInfoList(const std::vector<std::shared_ptr<MasterEngineInfo>>& list) {
    const bool hasNull =
        std::any_of(list.begin(), list.end(), [](const std::shared_ptr<MasterEngineInfo>& info) { return !info; });
    if (hasNull) throw Poco::Exception("Failed set master engine info list. Master engine info is empty");
    _masterEngineInfoList = list;
}

void MasterSystemInfo::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(_systemVersion);
        parser.serialize(_systemStatus);
        // The count is written inside the parser's block, and then each engine body writes itself
        // to the same stream. Two engines, for example, give version, status, 2, then two bodies.
        parser.serialize(static_cast<int>(_masterEngineInfoList.size()));
    }
    for (const auto& info : _masterEngineInfoList) info->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<MasterSystemInfo> MasterSystemInfo::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<MasterSystemInfo>());
    std::string systemVersion;
    std::string systemStatus;
    int count = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(systemVersion);
        parser.deserialize(systemStatus);
        parser.deserialize(count);
    }
    auto info = std::make_shared<MasterSystemInfo>(systemVersion, systemStatus);
    // Each entry is charged to ReadBudget before its body is read; appending directly skips the
    // setter's null scan, which non-null results make unneeded.
    for (int i = 0; i < count; ++i) {
        ReadBudget::owe(ReadBudget::kListEntry);
        info->_masterEngineInfoList.push_back(MasterEngineInfo::deserializeBinary(in, networkByteOrder));
    }
    return info;
}

std::string MasterSystemInfo::toJSON() { return JsonSerializer::text(*this); }

std::string MasterSystemInfo::toListJSON() const {
    // Same text builder as toJSON, with serializeMasterSystemInfoAsList chosen as the body writer.
    return JsonSerializer::text(*this, &JsonSerializer::serializeMasterSystemInfoAsList);
}

}  // namespace VEXA_NS
