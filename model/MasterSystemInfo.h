#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/Entity.h"
#include "model/MasterEngineInfo.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// The master's summary of the whole system: its version, its state in words
// and one MasterEngineInfo per engine that has a device.
//
// No lock: filled by the thread that creates it before it is handed on.
class MasterSystemInfo : public Entity {
public:
    // The engine list starts empty.
    MasterSystemInfo(const std::string& systemVersion, const std::string& systemStatus);
    ~MasterSystemInfo() override = default;

    const std::string& getSystemVersion() const { return _systemVersion; }
    const std::string& getSystemStatus() const { return _systemStatus; }
    const std::vector<std::shared_ptr<MasterEngineInfo>>& getMasterEngineInfoList() const {
        return _masterEngineInfoList;
    }
    // Replaces the list with a copy of list. A null element is refused with
    // a Poco::Exception and the list is left as it was.
    void setMasterEngineInfoList(const std::vector<std::shared_ptr<MasterEngineInfo>>& list);

    // The JSON form: an object with "status" 0 and "error" "".
    std::string toJSON() override;
    // A one-element summary list beside the list of engine entries.
    std::string toListJSON() const;

    // systemVersion, systemStatus, the count as an int32 item, then each
    // MasterEngineInfo body in list order.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the two texts, the count and that many MasterEngineInfo bodies;
    // a count of 0 or less reads none. The list grows as bodies arrive.
    // Codec failures propagate and nothing is returned then.
    static std::shared_ptr<MasterSystemInfo> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::string _systemVersion;
    const std::string _systemStatus;
    std::vector<std::shared_ptr<MasterEngineInfo>> _masterEngineInfoList;
};

}  // namespace VEXA_NS
