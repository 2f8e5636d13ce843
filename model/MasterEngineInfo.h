#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "model/Device.h"
#include "model/Entity.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// The master's summary of one engine: address, port, availability, last
// message and task count, and its GPU when the master has one.
//
// No lock: filled by the thread that creates it before it is handed on. The
// Device is shared with the engine's record, not copied.
class MasterEngineInfo : public Entity {
public:
    // device starts empty, version and engineMessage empty, numberOfTask 0.
    MasterEngineInfo(std::string ipAddress, int port, bool engineStatus);
    ~MasterEngineInfo() override = default;

    const std::string& getIpAddress() const { return _ipAddress; }
    int getPort() const { return _port; }
    std::shared_ptr<Device> getDevice() const { return _device; }
    void setDevice(const std::shared_ptr<Device>& device) { _device = device; }
    const std::string& getVersion() const { return _version; }
    void setVersion(const std::string& version) { _version = version; }
    int getNumberOfTask() const { return _numberOfTask; }
    void setNumberOfTask(int numberOfTask) { _numberOfTask = numberOfTask; }
    bool getEngineStatus() const { return _engineStatus; }
    const std::string& getEngineMessage() const { return _engineMessage; }
    void setEngineMessage(const std::string& engineMessage) { _engineMessage = engineMessage; }

    // The JSON form: an object with "status" 0 and "error" "";
    // "device" is absent when there is no device.
    std::string toJSON() override;

    // ipAddress, port, engineStatus as a char, engineMessage, numberOfTask,
    // version, then a char 1 followed by the Device body, or a char 0 alone
    // when there is no device.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the items of serializeBinary; a nonzero status byte reads as
    // true, a nonzero device byte reads one Device body. Codec failures
    // propagate and nothing is returned then.
    static std::shared_ptr<MasterEngineInfo> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::string _ipAddress;
    const int _port;
    std::shared_ptr<Device> _device;
    std::string _version;
    int _numberOfTask = 0;
    const bool _engineStatus;
    std::string _engineMessage;
};

}  // namespace VEXA_NS
