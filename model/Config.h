#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Util/AbstractConfiguration.h>

#include "model/Namespace.h"

namespace VEXA_NS {

// Where every class reads its configuration keys. The server application
// attaches its layered configuration at start-up; until then (unit tests,
// tools) a process-wide in-memory configuration stands in, which tests fill
// through fallback(). Thread-safe: attach() happens once before the worker
// threads start, and POCO configurations lock their own reads and writes.
class Config {
public:
    // The attached configuration, or the process-wide fallback.
    static Poco::Util::AbstractConfiguration& get();

    // The in-memory configuration used while none is attached.
    static Poco::Util::AbstractConfiguration& fallback();

    // Makes config the one that get() returns; null goes back to the fallback.
    static void attach(Poco::AutoPtr<Poco::Util::AbstractConfiguration> config);
};

}  // namespace VEXA_NS
