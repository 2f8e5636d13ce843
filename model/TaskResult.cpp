/*
 * Holds one task's outcome and carries it through a binary stream. serializeBinary writes five
 * header items and then lets each parameter write itself. deserializeBinary reads them back in
 * that order and rebuilds the object through the checking constructor. Server builds add
 * setFailed, which marks the task failed and builds the error text from the task's name and uuid.
 */
#include "model/TaskResult.h"

#include <Poco/Exception.h>

#ifdef VEXA_SERVER_BUILD
#include "gpu/GpuBackend.h"
#include "model/Printable.h"
#endif
#include "model/BinaryParser.h"
#include "model/ExecutionStatus.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

TaskResult::TaskResult(const std::string& taskName, const std::string& uuid)
    : _taskName(taskName), _uuid(uuid), _executionStatus(EXECUTION_IN_QUEUE) {}

TaskResult::TaskResult(const std::string& taskName, const std::string& uuid,
                       const std::vector<std::shared_ptr<Parameter>>& parameterList)
    : _taskName(taskName), _uuid(uuid), _executionStatus(EXECUTION_IN_QUEUE), _parameterList(parameterList) {
    // An empty element would only fail later, when the result is written.
    for (const auto& parameter : _parameterList) {
        if (!parameter) throw Poco::Exception("Failed create task result object. Parameter is empty");
    }
}

TaskResult::~TaskResult() = default;

std::shared_ptr<Parameter> TaskResult::getParameterByName(const std::string& name) const {
    // A scan in list order, so with duplicate names the earliest wins; no entry is null, since
    // only the checking constructor fills the list.
    for (const auto& parameter : _parameterList) {
        if (parameter->getName() == name) return parameter;
    }
    throw Poco::Exception("Failed to find kernel parameter by name");
}

#ifdef VEXA_SERVER_BUILD
void TaskResult::setFailed(const std::string& message, const std::string& error) {
    _executionStatus = EXECUTION_FAILED;
    _executionError = "Task id: " + _uuid + " name: " + quoted(_taskName) + " " + message + " Error: " + error;
}

void TaskResult::setFailed(const std::string& message, int gpuErrorCode) {
    // The backend current at the call turns the code into text.
    setFailed(message, GpuBackend::current()->errorText(gpuErrorCode));
}
#endif

void TaskResult::serializeBinary(std::ostream& out, bool networkByteOrder) {
    {
        // The parser lives only in this block and is gone before the parameters write to the same
        // stream.
        BinaryParser parser(out, networkByteOrder);
        parser.serialize(_taskName);
        parser.serialize(_uuid);
        parser.serialize(static_cast<char>(_executionStatus));
        parser.serialize(_executionError);
        parser.serialize(static_cast<int>(_parameterList.size()));
    }
    for (const auto& parameter : _parameterList) parameter->serializeBinary(out, networkByteOrder);
}

std::shared_ptr<TaskResult> TaskResult::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<TaskResult>());
    std::string taskName;
    std::string uuid;
    char executionStatus = 0;
    std::string executionError;
    int count = 0;
    {
        BinaryParser parser(in, networkByteOrder);
        parser.deserialize(taskName);
        parser.deserialize(uuid);
        parser.deserialize(executionStatus);
        parser.deserialize(executionError);
        parser.deserialize(count);
    }
    // The vector grows as parameters actually arrive; the count sizes nothing.
    std::vector<std::shared_ptr<Parameter>> parameters;
    // Read into a vector of its own, then copied into the result.
    for (int i = 0; i < count; ++i) {
        // Each entry owes its share before it is read, so a huge count is charged step by step as
        // entries arrive; a negative count reads none.
        ReadBudget::owe(2 * ReadBudget::kListEntry);
        parameters.push_back(Parameter::deserializeBinary(in, networkByteOrder));
    }
    auto result = std::make_shared<TaskResult>(taskName, uuid, parameters);
    // Casting through signed char gives the same result whatever the signedness of plain char: -1
    // written as byte 0xFF comes back as -1.
    result->setExecutionStatus(static_cast<signed char>(executionStatus));
    result->setExecutionError(executionError);
    return result;
}

}  // namespace VEXA_NS
