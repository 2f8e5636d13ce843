#include "model/UuidGenerator.h"

#include <atomic>
#include <mutex>

#include <Poco/UUID.h>

namespace VEXA_NS {

namespace {

// Constant-initialised, so the first job may be made even while other
// translation units are still being initialised.
std::mutex gInstanceMutex;
std::atomic<UuidGenerator*> gInstance{nullptr};

}  // namespace

UuidGenerator& UuidGenerator::instance() {
    UuidGenerator* generator = gInstance.load(std::memory_order_acquire);
    if (!generator) {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        generator = gInstance.load(std::memory_order_relaxed);
        if (!generator) {
            generator = new UuidGenerator;
            gInstance.store(generator, std::memory_order_release);
        }
    }
    return *generator;
}

std::string UuidGenerator::createRandom() {
    // A random UUID is sixteen fresh bytes from the system's random source;
    // the generator keeps no state for it, so callers need no lock.
    return _generator.createRandom().toString();
}

}  // namespace VEXA_NS
