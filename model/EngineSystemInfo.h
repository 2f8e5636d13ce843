#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "model/Entity.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// The status report an engine uploads to the master; each upload is also its
// heartbeat. The master replaces ipAddress with the address the upload came
// from before it uses the report.
//
// No lock: filled by the thread that creates it before it is handed on.
class EngineSystemInfo : public Entity {
public:
    // ipAddress and systemMessage start empty, systemStatus false and
    // numberOfTask 0.
    EngineSystemInfo(int port, const std::string& version);
    ~EngineSystemInfo() override = default;

    const std::string& getIpAddress() const { return _ipAddress; }
    void setIpAddress(const std::string& ipAddress) { _ipAddress = ipAddress; }
    int getPort() const { return _port; }
    const std::string& getVersion() const { return _version; }
    bool getSystemStatus() const { return _systemStatus; }
    void setSystemStatus(bool systemStatus) { _systemStatus = systemStatus; }
    const std::string& getSystemMessage() const { return _systemMessage; }
    void setSystemMessage(const std::string& systemMessage) { _systemMessage = systemMessage; }
    int getNumberOfTask() const { return _numberOfTask; }
    void setNumberOfTask(int numberOfTask) { _numberOfTask = numberOfTask; }

    // ipAddress, port, version, systemStatus as a char (1 or 0),
    // systemMessage, numberOfTask.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the six items; any nonzero status byte reads as true. Codec
    // failures propagate and nothing is returned then.
    static std::shared_ptr<EngineSystemInfo> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    std::string _ipAddress;
    const int _port;
    const std::string _version;
    bool _systemStatus = false;
    std::string _systemMessage;
    int _numberOfTask = 0;
};

}  // namespace VEXA_NS
