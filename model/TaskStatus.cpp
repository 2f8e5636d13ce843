/*
 * Records one task's state and carries it through a binary stream as eight items in a fixed order.
 * deserializeBinary reads them into locals and then builds the object through its setters. Server
 * builds add setters that turn Poco timestamps into text and seconds, setFailed, a copy and JSON
 * output.
 */
#include "model/TaskStatus.h"

#include "model/ReadBudget.h"
#ifdef VEXA_SERVER_BUILD
#include "gpu/GpuBackend.h"
#endif
#include "model/BinaryParser.h"
#include "model/ExecutionStatus.h"
#ifdef VEXA_SERVER_BUILD
#include "model/JsonSerializer.h"
#include "model/Printable.h"
#endif

namespace VEXA_NS {

TaskStatus::TaskStatus(const std::string& taskName, const std::string& uuid)
    : _taskName(taskName), _uuid(uuid), _executionStatus(EXECUTION_IN_QUEUE), _execution(0.0), _port(0) {}

TaskStatus::~TaskStatus() = default;

#ifdef VEXA_SERVER_BUILD
void TaskStatus::setStartTimestamp(const Poco::Timestamp& start) { _startTimestamp = formatExecutionTimestamp(start); }

void TaskStatus::setExecution(const Poco::Timestamp& start, const Poco::Timestamp& end) {
    _execution = executionSeconds(start, end);
}

void TaskStatus::setFailed(const std::string& message, const std::string& error) {
    _executionStatus = EXECUTION_FAILED;
    _executionError = "Task id: " + _uuid + " name: " + quoted(_taskName) + " " + message + " Error: " + error;
}

void TaskStatus::setFailed(const std::string& message, int gpuErrorCode) {
    // The backend current at the call turns the code into text.
    setFailed(message, GpuBackend::current()->errorText(gpuErrorCode));
}

// Copy-constructs from *this, so every field comes with it, including the error text and the
// engine's address.
std::shared_ptr<TaskStatus> TaskStatus::getCopy() const { return std::make_shared<TaskStatus>(*this); }
#endif

void TaskStatus::serializeBinary(std::ostream& out, bool networkByteOrder) {
    BinaryParser parser(out, networkByteOrder);
    parser.serialize(_taskName);
    parser.serialize(_uuid);
    // Statuses are small codes; the wire keeps the low byte.
    parser.serialize(static_cast<char>(_executionStatus));
    parser.serialize(_executionError);
    parser.serialize(_startTimestamp);
    parser.serialize(_execution);
    parser.serialize(_ipAddress);
    parser.serialize(_port);
}

std::shared_ptr<TaskStatus> TaskStatus::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<TaskStatus>());
    BinaryParser parser(in, networkByteOrder);
    std::string taskName;
    std::string uuid;
    char executionStatus = 0;
    std::string executionError;
    std::string startTimestamp;
    double execution = 0.0;
    std::string ipAddress;
    int port = 0;
    parser.deserialize(taskName);
    parser.deserialize(uuid);
    parser.deserialize(executionStatus);
    parser.deserialize(executionError);
    parser.deserialize(startTimestamp);
    parser.deserialize(execution);
    parser.deserialize(ipAddress);
    parser.deserialize(port);

    auto status = std::make_shared<TaskStatus>(taskName, uuid);
    // Casting through signed char gives the same result whatever the signedness of plain char: -1
    // written as byte 0xFF comes back as -1.
    status->setExecutionStatus(static_cast<signed char>(executionStatus));
    status->setExecutionError(executionError);
    // These are the plain string and double setters, not the Poco timestamp overloads, so the text
    // and seconds are kept as they arrived.
    status->setStartTimestamp(startTimestamp);
    status->setExecution(execution);
    status->setIpAddress(ipAddress);
    status->setPort(port);
    return status;
}

#ifdef VEXA_SERVER_BUILD
std::string TaskStatus::toJSON() { return JsonSerializer::text(*this); }
#endif

}  // namespace VEXA_NS
