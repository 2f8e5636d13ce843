#pragma once

#include <cstdint>
#include <string>

#include "model/ReadBudget.h"

namespace vexa_server {

class Job;
class TaskGroupResultList;
class TaskList;

// The shares of the process-wide bound on zero-filled buffers
// (ReadBudget::Hold) that the master takes for the values it keeps: arrays
// sent as a bare count (a length and no elements, as a client sends its
// outputs and an engine may return them) each have such a buffer, which
// needs no bytes behind it. A request being read counts them against its own
// read only; they join the bound when the master admits what was read, and
// are refused then when they do not fit beside those of the jobs and results
// it keeps.
//
// Stateless; thread-safe as the bound is.
class LengthOnlyShare {
public:
    // The failure text of a share that does not fit.
    static const std::string kRefusedText;

    // The share of every zero-filled buffer of the job's values: its tasks'
    // parameter values and its global values. Throws Poco::Exception with
    // kRefusedText when it does not fit.
    static ReadBudget::Hold ofJob(Job& job);

    // The share for the zero-filled buffers of an engine's result list for
    // the group of tasks list. A result value that stands for an output the
    // job already holds (the task result at the task's position in the list,
    // the parameter at its position in the task, and a zero-filled value of
    // the same size in the job) is not charged again: its bytes are added to
    // covered instead, so each of the job's values covers one at most. The
    // rest is taken from the bound; throws Poco::Exception with kRefusedText
    // when it does not fit, and covered is then left as it was.
    static ReadBudget::Hold ofResult(const TaskGroupResultList& result, TaskList& list, std::uint64_t& covered);
};

}  // namespace vexa_server
