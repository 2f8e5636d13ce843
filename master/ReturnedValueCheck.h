#pragma once

#include <cstddef>
#include <string>

namespace vexa_server {

class TaskGroupResultList;
class TaskList;

// Holds an engine's result list for a group to what the group's job
// declared: each value returned for a parameter must have the data type of
// the job's value for that parameter (its own value, or the job global value
// it names) and, for an array, its length; a returned text may be shorter
// than the job's, never longer. A value the job did not declare, for a
// parameter the task does not have or a task the group does not have, never
// matches. So what a job's result keeps is no more than the job itself sent.
//
// Stateless. The caller keeps the result list and the task list from other
// threads (the task group manager's mutex).
class ReturnedValueCheck {
public:
    // The error text for a returned value of the parameter named name.
    static std::string mismatchText(const std::string& name);

    // Fails every task result of result that returns a value that does not
    // match (results and parameters are taken in the task list's order, a
    // parameter found by its name elsewhere in the task): the result and the
    // task status at its position get "Failed to set task result" and the
    // mismatchText of the first such parameter, and the result drops its
    // parameters with their values. Returns how many task results failed.
    static std::size_t failMismatches(TaskGroupResultList& result, TaskList& list);
};

}  // namespace vexa_server
