/*
 * Keeps which configuration the process reads: a lazily made static State holds a mutex, an
 * optional attached configuration and an in-memory fallback. get() picks the attached one when
 * set, else the fallback. The typed getters read through named(), which rethrows a parse failure
 * with the key appended.
 */
#include "model/Config.h"

#include <mutex>

#include <Poco/Exception.h>
#include <Poco/Util/MapConfiguration.h>

namespace VEXA_NS {

namespace {

struct State {
    std::mutex mutex;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> attached;
    // Made once with the State and never reassigned, so fallback() reads it without taking the
    // lock.
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> fallback{new Poco::Util::MapConfiguration()};
};

State& state() {
    static State s;  // function-local static: created once, thread-safe
    return s;
}

// Runs read; a value that does not read as its type fails naming its key.
template <class Read>
auto named(const std::string& key, Read&& read) -> decltype(read(Config::get())) {
    try {
        return read(Config::get());
    } catch (const Poco::SyntaxException& exc) {
        // Keeps the original code and message and adds only the key; other exception types, such
        // as NotFoundException, pass through unchanged.
        throw Poco::SyntaxException(exc.message() + " (key " + key + ")", exc.code());
    }
}

}  // namespace

Poco::Util::AbstractConfiguration& Config::get() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // An AutoPtr tests false when null, so after attach with null this returns the fallback again.
    return s.attached ? *s.attached : *s.fallback;
}

Poco::Util::AbstractConfiguration& Config::fallback() { return *state().fallback; }

void Config::attach(Poco::AutoPtr<Poco::Util::AbstractConfiguration> config) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Releases this State's reference to the previously attached configuration.
    s.attached = config;
}

int Config::getInt(const std::string& key) {
    return named(key, [&](const Poco::Util::AbstractConfiguration& config) { return config.getInt(key); });
}

int Config::getInt(const std::string& key, int defaultValue) {
    return named(key,
                 [&](const Poco::Util::AbstractConfiguration& config) { return config.getInt(key, defaultValue); });
}

Poco::Int64 Config::getInt64(const std::string& key) {
    return named(key, [&](const Poco::Util::AbstractConfiguration& config) { return config.getInt64(key); });
}

Poco::Int64 Config::getInt64(const std::string& key, Poco::Int64 defaultValue) {
    return named(key,
                 [&](const Poco::Util::AbstractConfiguration& config) { return config.getInt64(key, defaultValue); });
}

bool Config::getBool(const std::string& key) {
    return named(key, [&](const Poco::Util::AbstractConfiguration& config) { return config.getBool(key); });
}

}  // namespace VEXA_NS
