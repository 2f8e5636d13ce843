#pragma once

#include "model/Namespace.h"

#include <Poco/Clock.h>

namespace VEXA_NS {

// How long a finished job's status or result stays in the master's stores:
// the cache time in seconds, whether the job has ended, and when it did.
//
// Thread safety: none of its own. The owner (JobStatus, JobResult) holds it
// as a field and calls it only under the owner's mutex.
class CacheExpiry {
public:
    // Not ready; the cache time is fixed here.
    explicit CacheExpiry(int cacheTime);

    // The cache period starts now; a second call starts it again.
    void setReady();
    bool isReady() const { return _ready; }
    // When setReady last ran (monotonic clock).
    const Poco::Clock& getReadyTime() const { return _readyTime; }
    int getCacheTime() const { return _cacheTime; }

    // True once ready and more whole seconds than the cache time have passed
    // between setReady and "now", on the monotonic clock.
    bool isExpired(const Poco::Clock& now) const;

private:
    const int _cacheTime;
    bool _ready;
    Poco::Clock _readyTime;
};

}  // namespace VEXA_NS
