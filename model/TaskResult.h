#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/Entity.h"
#include "model/Namespace.h"
#include "model/Parameter.h"

namespace VEXA_NS {

// The outcome of one task: its execution status and error and the kernel's
// parameters with the values the engine returned.
//
// No lock: filled by one thread before it is handed on, and not changed once
// it has been appended to a job's result.
class TaskResult : public Entity {
public:
    // Status 0, error empty, no parameters.
    TaskResult(const std::string& taskName, const std::string& uuid);
    // Takes the given parameter pointers (the same Parameter objects).
    TaskResult(const std::string& taskName, const std::string& uuid,
               const std::vector<std::shared_ptr<Parameter>>& parameterList);
    ~TaskResult() override;

    const std::string& getTaskName() const { return _taskName; }
    const std::string& getUuid() const { return _uuid; }
    int getExecutionStatus() const { return _executionStatus; }
    const std::string& getExecutionError() const { return _executionError; }
    const std::vector<std::shared_ptr<Parameter>>& getParameterList() const { return _parameterList; }

    void setExecutionStatus(int executionStatus) { _executionStatus = executionStatus; }
    void setExecutionError(const std::string& executionError) { _executionError = executionError; }
    // Drops the parameters with their values: a failed task keeps none.
    void clearParameterList() { _parameterList.clear(); }

    // The first parameter of that name; Poco::Exception "Failed to find kernel
    // parameter by name" when none has it.
    std::shared_ptr<Parameter> getParameterByName(const std::string& name) const;

#ifdef VEXA_SERVER_BUILD
    // Status 3 and the error text "Task id: <uuid> name: <taskName> <message>
    // Error: <error>".
    void setFailed(const std::string& message, const std::string& error);
    // The same with the GPU runtime's text for a result code as the error.
    void setFailed(const std::string& message, int gpuErrorCode);
#endif

    // taskName, uuid, executionStatus (char), executionError, the number of
    // parameters (int32), then each parameter.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;

    // Reads the items above; codec and parameter failures propagate and
    // nothing is returned.
    static std::shared_ptr<TaskResult> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::string _taskName;
    const std::string _uuid;
    int _executionStatus;
    std::string _executionError;
    std::vector<std::shared_ptr<Parameter>> _parameterList;
};

}  // namespace VEXA_NS
