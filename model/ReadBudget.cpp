#include "model/ReadBudget.h"

#include <Poco/Exception.h>

#include "model/Limits.h"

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
        if (bytes > Limits::kDefaultMaxRequestSize) throw Poco::Exception(failureText);
        return;
    }
    if (bytes > tBudget.remaining) throw Poco::Exception(failureText);
    tBudget.remaining -= bytes;
}

std::uint64_t ReadBudget::remaining() {
    return tBudget.active ? tBudget.remaining : Limits::kDefaultMaxRequestSize;
}

}  // namespace VEXA_NS
