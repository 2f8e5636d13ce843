#pragma once

#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Types.h>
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

    // The value of key in get(), read as POCO reads an int, a 64-bit int or
    // a boolean (integers in decimal or after "0x"; "true", "yes", "on" or a
    // nonzero integer is true). A missing key without a default throws
    // POCO's NotFoundException naming it; a value that does not read as the
    // type throws POCO's SyntaxException with the key added, as in "Not a
    // valid integer: abc (key max.request.size)".
    static int getInt(const std::string& key);
    static int getInt(const std::string& key, int defaultValue);
    static Poco::Int64 getInt64(const std::string& key);
    static Poco::Int64 getInt64(const std::string& key, Poco::Int64 defaultValue);
    static bool getBool(const std::string& key);
};

}  // namespace VEXA_NS
