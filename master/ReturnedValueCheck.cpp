#include "master/ReturnedValueCheck.h"

#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Timestamp.h>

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

// The task's parameters that a task result's returned ones stand for, each
// taken once. Engines return them in the task's order, which is matched by
// position alone; from the first one out of place on, names are looked up
// through an index of the task's parameters built then, once, so any order
// costs time linear in the parameters.
class ParameterMatch {
public:
    explicit ParameterMatch(const Parameters& own) : _own(own) {}

    // The task's parameter that the i-th returned one, named name, stands
    // for: the one at position i when it has that name and is not taken,
    // else the first of that name not taken. Null when there is none: the
    // task has no parameter of that name, or each was returned already.
    Parameter* take(std::size_t i, const std::string& name) {
        if (_inOrder) {
            if (namedAt(i, name)) return _own[i].get();
            index(i);
        }
        if (namedAt(i, name) && !_taken[i]) {
            _taken[i] = true;
            return _own[i].get();
        }
        auto first = _firstFree.find(name);
        if (first == _firstFree.end()) return nullptr;
        std::size_t at = first->second;
        // Taken ones never become free again: the head skips them for good.
        while (at != kNone && _taken[at]) at = _next[at];
        first->second = at;
        if (at == kNone) return nullptr;
        _taken[at] = true;
        return _own[at].get();
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    bool namedAt(std::size_t i, const std::string& name) const {
        return i < _own.size() && _own[i] && _own[i]->getName() == name;
    }

    // Builds the index; the first `matched` parameters were taken in order.
    void index(std::size_t matched) {
        _inOrder = false;
        _taken.assign(_own.size(), false);
        for (std::size_t p = 0; p < matched && p < _own.size(); ++p) _taken[p] = true;
        _next.assign(_own.size(), kNone);
        _firstFree.reserve(_own.size());
        // Backwards, so each name's chain runs in the task's order.
        for (std::size_t p = _own.size(); p-- > 0;) {
            if (!_own[p]) continue;
            auto placed = _firstFree.try_emplace(_own[p]->getName(), p);
            if (!placed.second) {
                _next[p] = placed.first->second;
                placed.first->second = p;
            }
        }
    }

    const Parameters& _own;
    bool _inOrder = true;
    // Once indexed: which parameters are taken, the first of each name that
    // may be free (names viewed in the task's parameters), the next of the
    // same name after each.
    std::vector<bool> _taken;
    std::unordered_map<std::string_view, std::size_t> _firstFree;
    std::vector<std::size_t> _next;
};

bool fits(Value& returned, const std::shared_ptr<Value>& sent) {
    if (!sent || returned.getDataType() != sent->getDataType()) return false;
    // A kernel may leave a text shorter than its buffer; it is returned up
    // to its end.
    if (returned.getDataType() == DATA_TYPE_STRING) return returned.getLength() <= sent->getLength();
    return returned.getLength() == sent->getLength();
}

bool matches(Value& returned, Parameter& parameter, TaskList& list) {
    if (fits(returned, parameter.getValue())) return true;
    const std::string& global = parameter.getGlobalValueName();
    return !global.empty() && fits(returned, list.getGlobalValue(global));
}

// The fault of the task result's parameters, or empty.
std::string parameterFault(TaskResult& result, Task& task, TaskList& list) {
    static const Parameters kNoParameters;
    const Parameters& own = task.getKernel() ? task.getKernel()->getParameterList() : kNoParameters;
    ParameterMatch match(own);
    const Parameters& returned = result.getParameterList();
    for (std::size_t i = 0; i < returned.size(); ++i) {
        Parameter& parameter = *returned[i];
        Parameter* declared = match.take(i, parameter.getName());
        const std::shared_ptr<Value>& value = parameter.getValue();
        if (!declared || (value && !matches(*value, *declared, list))) {
            return ReturnedValueCheck::mismatchText(parameter.getName());
        }
    }
    return std::string();
}

// The message of a task failed by the check (TaskResult::setFailed).
const char* const kMessage = "Failed to set task result";

// Fails the t-th task of the list, whose entries are result's t-th (those
// it has) with error.
void failTask(TaskGroupResultList& result, std::size_t t, Task& task, const std::string& error) {
    if (t < result.getTaskResultList().size()) {
        const std::shared_ptr<TaskResult>& returned = result.getTaskResultList()[t];
        if (returned->getTaskName() == task.getName()) {
            returned->setFailed(kMessage, error);
            returned->clearParameterList();
        } else {
            auto failed = std::make_shared<TaskResult>(task.getName(), task.getUuid());
            failed->setFailed(kMessage, error);
            result.setTaskResult(t, failed);
        }
    }
    if (t < result.getTaskStatusList().size()) {
        const std::shared_ptr<TaskStatus>& returned = result.getTaskStatusList()[t];
        if (returned->getTaskName() == task.getName()) {
            returned->setFailed(kMessage, error);
        } else {
            auto failed = std::make_shared<TaskStatus>(task.getName(), task.getUuid());
            failed->setStartTimestamp(Poco::Timestamp());
            failed->setExecution(0.0);
            // The engine that sent it, as for every status of its list.
            failed->setIpAddress(returned->getIpAddress());
            failed->setPort(returned->getPort());
            failed->setFailed(kMessage, error);
            result.setTaskStatus(t, failed);
        }
    }
}

// The first fault of the t-th entries of result, or empty.
std::string taskFault(TaskGroupResultList& result, std::size_t t, Task& task, TaskList& list) {
    const bool hasResult = t < result.getTaskResultList().size();
    if (hasResult && result.getTaskResultList()[t]->getTaskName() != task.getName()) {
        return ReturnedValueCheck::otherResultText(result.getTaskResultList()[t]->getTaskName());
    }
    if (t < result.getTaskStatusList().size() && result.getTaskStatusList()[t]->getTaskName() != task.getName()) {
        return ReturnedValueCheck::otherStatusText(result.getTaskStatusList()[t]->getTaskName());
    }
    return hasResult ? parameterFault(*result.getTaskResultList()[t], task, list) : std::string();
}

}  // namespace

const std::string ReturnedValueCheck::kSurplusText =
    "Task result list holds more task results or task statuses than its group has tasks";

std::string ReturnedValueCheck::mismatchText(const std::string& name) {
    return "Returned value of kernel parameter " + quoted(name) +
           " differs from the job's value in data type or length";
}

std::string ReturnedValueCheck::otherResultText(const std::string& name) {
    return "Returned task result names another task: " + quoted(name);
}

std::string ReturnedValueCheck::otherStatusText(const std::string& name) {
    return "Returned task status names another task: " + quoted(name);
}

std::size_t ReturnedValueCheck::failMismatches(TaskGroupResultList& result, TaskList& list) {
    const std::vector<std::shared_ptr<Task>>& tasks = list.getTaskList();
    if (result.getTaskResultList().size() > tasks.size() || result.getTaskStatusList().size() > tasks.size()) {
        throw Poco::Exception(kSurplusText);
    }
    std::size_t failed = 0;
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        const std::string error = taskFault(result, t, *tasks[t], list);
        if (error.empty()) continue;
        failTask(result, t, *tasks[t], error);
        ++failed;
    }
    return failed;
}

}  // namespace vexa_server
