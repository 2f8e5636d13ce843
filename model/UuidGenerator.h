#pragma once

#include <string>

#include <Poco/UUIDGenerator.h>

#include "model/Namespace.h"

namespace VEXA_NS {

// The process-wide maker of job and task identifiers. A job's UUID is the
// only handle a client has on its status and result, so identifiers are
// random (version 4), never derived from time or the host.
//
// instance() creates the generator on first use, under a process-wide mutex
// with a second test inside the lock; it is never destroyed. createRandom()
// takes no lock and may run on any thread.
class UuidGenerator {
public:
    static UuidGenerator& instance();

    // A new random UUID as 36 characters of lower-case hexadecimal digits in
    // groups of 8, 4, 4, 4 and 12 joined by hyphens.
    std::string createRandom();

    UuidGenerator(const UuidGenerator&) = delete;
    UuidGenerator& operator=(const UuidGenerator&) = delete;

private:
    UuidGenerator() = default;
    ~UuidGenerator() = default;

    Poco::UUIDGenerator _generator;
};

}  // namespace VEXA_NS
