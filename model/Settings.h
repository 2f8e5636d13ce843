#pragma once

#include <cstdint>

#include <Poco/Types.h>

#include "model/Namespace.h"

namespace VEXA_NS {

// The configuration keys that the server reads while it serves (for each
// request body, job, job status and result, kernel value and new engine)
// instead of once at its start, each read by one function here (through
// Config). A present value that does not read as the key's type, or that
// the program cannot use, throws a Poco::Exception naming the key; a
// missing key gives its default, or for a required one POCO's
// NotFoundException naming it, which fails only that use.
//
// checkPresent() reads every one of them, so that a malformed value fails
// the start rather than each later use; a missing required key is left to
// fail its use. Thread-safe.
class Settings {
public:
    // "max.request.size": bytes, default Limits::kDefaultMaxRequestSize;
    // negative is refused with "Incorrect max.request.size: <value>".
    static std::uint64_t maxRequestSize();
    // "device.major", required: the least compute capability major version
    // of an engine's device.
    static int deviceMajor();
    // "task.per.device", required: the most tasks of one task group.
    static int tasksPerDevice();
    // "globalmemory.per.device", required: bytes one task may need.
    static Poco::Int64 globalMemoryPerDevice();
    // "max.job.run.time": seconds, default 600.
    static int maxJobRunTime();
    // "max.jobstatus.cashe.time": seconds a job status is kept, default 3600.
    static int jobStatusCacheTime();
    // "max.jobresult.cashe.time": seconds a job result is kept, default 5.
    static int jobResultCacheTime();
    // "memory.type": nonzero selects pinned host memory for kernel values;
    // default 0.
    static bool pinnedMemory();

    // Reads each key above that is present; throws what its read throws.
    static void checkPresent();
};

}  // namespace VEXA_NS
