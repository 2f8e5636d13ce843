#pragma once

#include <cstddef>
#include <string>

namespace vexa_server {

class TaskGroupResultList;
class TaskList;

// Holds an engine's result list for a group to the group's tasks and to what
// the job declared for them. The list's n-th task result and n-th task status
// answer the group's n-th task (task names need not be unique, so position is
// the pairing) and carry its name. A task result returns each of its task's
// parameters at most once (in any order) and none the task lacks, with or
// without a value; each value returned must have the data type of the job's
// value for that parameter (its own value, or the job global value it names)
// and, for an array, its length; a returned text may be shorter than the
// job's, never longer. So what a job's result keeps is no more than the job
// itself sent, and each task is in it once, under its own name.
//
// Stateless. Reads the task list (and the tasks' parameters and values) and
// changes only the result list: the task list must not change meanwhile (a
// queued group's never does), and the result list is the caller's alone.
class ReturnedValueCheck {
public:
    // The refusal text of a list with more task results or task statuses
    // than the group has tasks.
    static const std::string kSurplusText;

    // The error text for a returned value of the parameter named name.
    static std::string mismatchText(const std::string& name);

    // The error texts for a task result or a task status, at a task's
    // position, that names another task (name).
    static std::string otherResultText(const std::string& name);
    static std::string otherStatusText(const std::string& name);

    // Throws Poco::Exception with kSurplusText, changing nothing, when result
    // holds more task results or task statuses than list has tasks.
    // Otherwise fails every task whose entries do not answer it as above,
    // with "Failed to set task result" and the text of the first fault: its
    // task result and task status get the failure, the result drops its
    // parameters with their values, and an entry that names another task is
    // replaced by a failed one of the task's name and uuid (a status keeps
    // the engine's address and port). Returns how many tasks failed. Time
    // linear in the list and the group's parameters, whatever their order.
    static std::size_t failMismatches(TaskGroupResultList& result, TaskList& list);
};

}  // namespace vexa_server
