#include "model/CacheExpiry.h"

#include <cstdint>

namespace VEXA_NS {

CacheExpiry::CacheExpiry(int cacheTime) : _cacheTime(cacheTime), _ready(false) {}

void CacheExpiry::setReady() {
    _readyTime.update();
    _ready = true;
}

bool CacheExpiry::isExpired(const Poco::Clock& now) const {
    if (!_ready) return false;
    // Whole seconds, rounded toward zero, all in 64 bits.
    const std::int64_t elapsedSeconds = static_cast<std::int64_t>(now - _readyTime) / 1000000;
    return elapsedSeconds > _cacheTime;
}

}  // namespace VEXA_NS
