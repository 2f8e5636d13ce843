/*
 * Each accessor goes to Config on every call, with nothing cached here, and checkPresent runs all
 * eight reads once, dropping only Poco::NotFoundException.
 */
#include "model/Settings.h"

#include <string>

#include <Poco/Exception.h>

#include "model/Config.h"
#include "model/Limits.h"

namespace VEXA_NS {

std::uint64_t Settings::maxRequestSize() {
    const Poco::Int64 value =
        Config::getInt64("max.request.size", static_cast<Poco::Int64>(Limits::kDefaultMaxRequestSize));
    // Checked before the cast, since a negative Int64 cast to uint64 becomes a huge limit, for
    // example -1 becomes 2^64-1.
    if (value < 0) throw Poco::Exception("Incorrect max.request.size: " + std::to_string(value));
    return static_cast<std::uint64_t>(value);
}

int Settings::deviceMajor() { return Config::getInt("device.major"); }

int Settings::tasksPerDevice() { return Config::getInt("task.per.device"); }

Poco::Int64 Settings::globalMemoryPerDevice() { return Config::getInt64("globalmemory.per.device"); }

int Settings::maxJobRunTime() { return Config::getInt("max.job.run.time", 600); }

int Settings::jobStatusCacheTime() { return Config::getInt("max.jobstatus.cashe.time", 3600); }

int Settings::jobResultCacheTime() { return Config::getInt("max.jobresult.cashe.time", 5); }

// Any nonzero integer, for example 2, selects pinned memory.
bool Settings::pinnedMemory() { return Config::getInt("memory.type", 0) != 0; }

namespace {

// Reads a key as its later use does; a missing required key is left to fail
// that use.
template <class Read>
void readIfPresent(Read read) {
    try {
        // The value read is discarded; every exception other than NotFoundException, such as the
        // negative max.request.size one, passes out of checkPresent.
        read();
    } catch (const Poco::NotFoundException&) {
    }
}

}  // namespace

void Settings::checkPresent() {
    // Each function is static, so a plain pointer to it serves as the callable.
    readIfPresent(&maxRequestSize);
    readIfPresent(&deviceMajor);
    readIfPresent(&tasksPerDevice);
    readIfPresent(&globalMemoryPerDevice);
    readIfPresent(&maxJobRunTime);
    readIfPresent(&jobStatusCacheTime);
    readIfPresent(&jobResultCacheTime);
    readIfPresent(&pinnedMemory);
}

}  // namespace VEXA_NS
