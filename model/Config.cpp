#include "model/Config.h"

#include <mutex>

#include <Poco/Util/MapConfiguration.h>

namespace VEXA_NS {

namespace {

struct State {
    std::mutex mutex;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> attached;
    Poco::AutoPtr<Poco::Util::AbstractConfiguration> fallback{new Poco::Util::MapConfiguration()};
};

State& state() {
    static State s;  // function-local static: created once, thread-safe
    return s;
}

}  // namespace

Poco::Util::AbstractConfiguration& Config::get() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.attached ? *s.attached : *s.fallback;
}

Poco::Util::AbstractConfiguration& Config::fallback() { return *state().fallback; }

void Config::attach(Poco::AutoPtr<Poco::Util::AbstractConfiguration> config) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.attached = config;
}

}  // namespace VEXA_NS
