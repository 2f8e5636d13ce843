#include "master/ReturnedValueCheck.h"

#include <memory>
#include <vector>

#include "model/DataType.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/Printable.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "model/Value.h"

namespace vexa_server {

namespace {

using Parameters = std::vector<std::shared_ptr<Parameter>>;

// The task's parameter named name: engines return them in the task's order,
// so position i is looked at first.
Parameter* declared(const Parameters* own, std::size_t i, const std::string& name) {
    if (!own) return nullptr;
    if (i < own->size() && (*own)[i] && (*own)[i]->getName() == name) return (*own)[i].get();
    for (const std::shared_ptr<Parameter>& parameter : *own) {
        if (parameter && parameter->getName() == name) return parameter.get();
    }
    return nullptr;
}

bool fits(Value& returned, const std::shared_ptr<Value>& sent) {
    if (!sent || returned.getDataType() != sent->getDataType()) return false;
    // A kernel may leave a text shorter than its buffer; it is returned up
    // to its end.
    if (returned.getDataType() == DATA_TYPE_STRING) return returned.getLength() <= sent->getLength();
    return returned.getLength() == sent->getLength();
}

bool matches(Value& returned, Parameter* parameter, TaskList& list) {
    if (!parameter) return false;
    if (fits(returned, parameter->getValue())) return true;
    const std::string& global = parameter->getGlobalValueName();
    return !global.empty() && fits(returned, list.getGlobalValue(global));
}

// The message of a task failed by the check (TaskResult::setFailed).
const char* const kMessage = "Failed to set task result";

}  // namespace

std::string ReturnedValueCheck::mismatchText(const std::string& name) {
    return "Returned value of kernel parameter " + quoted(name) +
           " differs from the job's value in data type or length";
}

std::size_t ReturnedValueCheck::failMismatches(TaskGroupResultList& result, TaskList& list) {
    const std::vector<std::shared_ptr<Task>>& tasks = list.getTaskList();
    const std::vector<std::shared_ptr<TaskResult>>& results = result.getTaskResultList();
    const std::vector<std::shared_ptr<TaskStatus>>& statuses = result.getTaskStatusList();
    std::size_t failed = 0;
    for (std::size_t t = 0; t < results.size(); ++t) {
        const Parameters* own = nullptr;
        if (t < tasks.size() && tasks[t] && tasks[t]->getKernel()) own = &tasks[t]->getKernel()->getParameterList();
        const Parameters& returned = results[t]->getParameterList();
        for (std::size_t i = 0; i < returned.size(); ++i) {
            Parameter& parameter = *returned[i];
            const std::shared_ptr<Value>& value = parameter.getValue();
            if (!value || matches(*value, declared(own, i, parameter.getName()), list)) continue;
            const std::string error = mismatchText(parameter.getName());
            results[t]->setFailed(kMessage, error);
            results[t]->clearParameterList();
            if (t < statuses.size()) statuses[t]->setFailed(kMessage, error);
            ++failed;
            break;
        }
    }
    return failed;
}

}  // namespace vexa_server
