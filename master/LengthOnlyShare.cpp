/*
 * Sizes the zero-filled buffers that a job's values stand for and turns the total into a
 * ReadBudget::Hold carrying one refusal text. ofJob charges everything a job brings in. ofResult
 * charges only the result values that the job's own share does not already cover, and reports the
 * covered bytes through its out parameter.
 */
#include "master/LengthOnlyShare.h"

#include <memory>
#include <vector>

#include "model/Job.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/Value.h"

namespace vexa_server {

namespace {

// A null parameter, or one without a value, counts as 0 bytes.
std::uint64_t zeroFilled(const std::shared_ptr<Parameter>& parameter) {
    if (!parameter || !parameter->getValue()) return 0;
    return parameter->getValue()->zeroFilledSize();
}

}  // namespace

const std::string LengthOnlyShare::kRefusedText =
    "Failed deserialize kernel parameter value. Length-only arrays held by live jobs would exceed max.request.size";

ReadBudget::Hold LengthOnlyShare::ofJob(Job& job) {
    std::uint64_t bytes = 0;
    for (const std::shared_ptr<Task>& task : job.getTaskList()) {
        // Tasks without a kernel add nothing.
        if (!task || !task->getKernel()) continue;
        for (const std::shared_ptr<Parameter>& parameter : task->getKernel()->getParameterList()) {
            bytes += zeroFilled(parameter);
        }
    }
    for (const std::shared_ptr<Value>& value : job.getGlobalValueList()) bytes += value->zeroFilledSize();
    return ReadBudget::Hold(bytes, kRefusedText);
}

ReadBudget::Hold LengthOnlyShare::ofResult(const TaskGroupResultList& result, TaskList& list,
                                           std::uint64_t& covered) {
    // An engine returns a task result per task in the list's order (task
    // UUIDs do not travel), each with the task's parameters in their order.
    const std::vector<std::shared_ptr<Task>>& tasks = list.getTaskList();
    const std::vector<std::shared_ptr<TaskResult>>& results = result.getTaskResultList();
    std::uint64_t charged = 0;
    std::uint64_t held = 0;
    for (std::size_t t = 0; t < results.size(); ++t) {
        const std::vector<std::shared_ptr<Parameter>>* own = nullptr;
        // Results beyond the task count have no own parameters, so all their bytes are charged.
        if (t < tasks.size() && tasks[t] && tasks[t]->getKernel()) own = &tasks[t]->getKernel()->getParameterList();
        const std::vector<std::shared_ptr<Parameter>>& parameters = results[t]->getParameterList();
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            const std::uint64_t bytes = zeroFilled(parameters[i]);
            if (bytes == 0) continue;
            // Matched by position and size: own 4096 against result 4096 is held; own 1024 against
            // result 8192 charges all 8192.
            if (own && i < own->size() && zeroFilled((*own)[i]) == bytes) {
                held += bytes;
            } else {
                charged += bytes;
            }
        }
    }
    // Built before covered changes, so if the Hold refuses, covered keeps its old value.
    ReadBudget::Hold share(charged, kRefusedText);
    covered += held;
    return share;
}

}  // namespace vexa_server
