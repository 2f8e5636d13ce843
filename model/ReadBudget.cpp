#include "model/ReadBudget.h"

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include "model/Limits.h"
#ifdef VEXA_SERVER_BUILD
#include "model/Config.h"
#endif

namespace VEXA_NS {

namespace {

struct ThreadBudget {
    bool active = false;
    std::uint64_t remaining = 0;
};

thread_local ThreadBudget tBudget;

}  // namespace

ReadBudget::Scope::Scope(std::uint64_t bytes)
    : _hadOuter(tBudget.active), _outerRemaining(tBudget.remaining) {
    tBudget.active = true;
    tBudget.remaining = bytes;
}

ReadBudget::Scope::~Scope() {
    tBudget.active = _hadOuter;
    tBudget.remaining = _outerRemaining;
}

void ReadBudget::charge(std::uint64_t bytes, const std::string& failureText) {
    if (!tBudget.active) {
        if (bytes > defaultBytes()) throw Poco::Exception(failureText);
        return;
    }
    if (bytes > tBudget.remaining) throw Poco::Exception(failureText);
    tBudget.remaining -= bytes;
}

std::uint64_t ReadBudget::remaining() { return tBudget.active ? tBudget.remaining : defaultBytes(); }

bool ReadBudget::isOpen() { return tBudget.active; }

std::uint64_t ReadBudget::defaultBytes() {
#ifdef VEXA_SERVER_BUILD
    const Poco::Int64 value =
        Config::get().getInt64("max.request.size", static_cast<Poco::Int64>(Limits::kDefaultMaxRequestSize));
    if (value < 0) throw Poco::Exception("Incorrect max.request.size: " + std::to_string(value));
    return static_cast<std::uint64_t>(value);
#else
    return Limits::kDefaultMaxRequestSize;
#endif
}

}  // namespace VEXA_NS
