#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "model/Namespace.h"  // decides VEXA_SERVER_BUILD

#ifdef VEXA_SERVER_BUILD
#include <Poco/Timestamp.h>
#endif

#include "model/Entity.h"

namespace VEXA_NS {

// The state of one task: its execution status and error, when it started and
// how long it ran, and the engine (address and port) that ran it.
//
// No lock: filled by one thread before it is handed on, and not changed once
// it has been appended to a job's status.
class TaskStatus : public Entity {
public:
    // Status 0, execution 0, port 0, the texts empty.
    TaskStatus(const std::string& taskName, const std::string& uuid);
    ~TaskStatus() override;

    const std::string& getTaskName() const { return _taskName; }
    const std::string& getUuid() const { return _uuid; }
    int getExecutionStatus() const { return _executionStatus; }
    const std::string& getExecutionError() const { return _executionError; }
    const std::string& getStartTimestamp() const { return _startTimestamp; }
    double getExecution() const { return _execution; }
    const std::string& getIpAddress() const { return _ipAddress; }
    int getPort() const { return _port; }

    void setExecutionStatus(int executionStatus) { _executionStatus = executionStatus; }
    void setExecutionError(const std::string& executionError) { _executionError = executionError; }
    void setStartTimestamp(const std::string& startTimestamp) { _startTimestamp = startTimestamp; }
    void setExecution(double execution) { _execution = execution; }
    void setIpAddress(const std::string& ipAddress) { _ipAddress = ipAddress; }
    void setPort(int port) { _port = port; }

#ifdef VEXA_SERVER_BUILD
    // The moment as UTC timestamp text.
    void setStartTimestamp(const Poco::Timestamp& start);
    // The seconds from start to end.
    void setExecution(const Poco::Timestamp& start, const Poco::Timestamp& end);

    // Status 3 and the error text "Task id: <uuid> name: <taskName> <message>
    // Error: <error>".
    void setFailed(const std::string& message, const std::string& error);
    // The same with the GPU runtime's text for a result code as the error.
    void setFailed(const std::string& message, int gpuErrorCode);

    // A new status with all eight fields copied.
    std::shared_ptr<TaskStatus> getCopy() const;
#endif

#ifdef VEXA_SERVER_BUILD
    // The JSON form: an object with "status" 0 and "error" "".
    std::string toJSON() override;
#endif

    // taskName, uuid, executionStatus (char), executionError, startTimestamp,
    // execution (double), ipAddress, port (int32).
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the eight items; codec failures propagate and nothing is returned.
    static std::shared_ptr<TaskStatus> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    std::string _taskName;
    std::string _uuid;
    int _executionStatus;
    std::string _executionError;
    std::string _startTimestamp;
    double _execution;
    std::string _ipAddress;
    int _port;
};

}  // namespace VEXA_NS
