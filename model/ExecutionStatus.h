#pragma once

#include <cstdint>
#include <string>

#include "model/Namespace.h"  // decides VEXA_SERVER_BUILD

#ifdef VEXA_SERVER_BUILD
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timestamp.h>
#endif


namespace VEXA_NS {

// Execution status of a job or a task: an int in memory, one char item on the
// wire. A status byte from the wire is a signed 8-bit value, so 0xFF is -1.
enum ExecutionStatus {
    EXECUTION_IN_QUEUE = 0,
    EXECUTION_IN_PROGRESS = 1,
    EXECUTION_SUCCESS = 2,
    EXECUTION_FAILED = 3
};

// What a status shows: every code other than 0, 1 and 2 shows as "Failed".
inline std::string executionStatusToString(int status) {
    switch (status) {
        case EXECUTION_IN_QUEUE:
            return "In Queue";
        case EXECUTION_IN_PROGRESS:
            return "In Progress";
        case EXECUTION_SUCCESS:
            return "Success";
        default:
            return "Failed";
    }
}

#ifdef VEXA_SERVER_BUILD
// A moment as execution timestamp text, in UTC whatever the local zone, for
// example 07-03-2026 14:05:09.042.
inline std::string formatExecutionTimestamp(const Poco::Timestamp& moment) {
    return Poco::DateTimeFormatter::format(moment, "%d-%m-%Y %H:%M:%S.%i");
}

// Seconds from start to end: the signed 64-bit microsecond difference divided
// by 1000000.0.
inline double executionSeconds(const Poco::Timestamp& start, const Poco::Timestamp& end) {
    const std::int64_t micros = end - start;
    return static_cast<double>(micros) / 1000000.0;
}
#endif

}  // namespace VEXA_NS
