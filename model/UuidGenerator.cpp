#include "model/UuidGenerator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

#include <sys/random.h>
#include <sys/types.h>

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
    // A random UUID is sixteen fresh bytes from the system's random source,
    // taken with one getrandom call (the stream form opens, reads and closes
    // the random device for every identifier); the generator keeps no state
    // for it, so callers need no lock.
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return _generator.createRandom().toString();
        }
    }
    // Version 4 and the RFC 4122 variant, as the random form sets them.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    Poco::UUID uuid;
    uuid.copyFrom(reinterpret_cast<const char*>(bytes));
    return uuid.toString();
}

}  // namespace VEXA_NS
