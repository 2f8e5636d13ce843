/*
 * Keeps each thread's read budget in a thread_local record, and the total of all holds in one
 * process-wide atomic counter. Scope saves the thread's current record, installs a fresh one and
 * restores the saved one when destroyed, so scopes nest. take charges the requested bytes together
 * with what owe has noted. chargeZeroFilled draws bare-count buffers from a separate allowance.
 * Hold claims shares of the global counter with a compare-and-swap loop and gives them back on
 * reset, destruction or move-assignment.
 */
#include "model/ReadBudget.h"

#include <atomic>

#include <Poco/Exception.h>
#include <Poco/Types.h>

#include "model/Limits.h"
#ifdef VEXA_SERVER_BUILD
#include "model/Settings.h"
#endif

namespace VEXA_NS {

namespace {

struct ThreadBudget {
    bool active = false;
    std::uint64_t remaining = 0;
    // Object sizes noted by owe() and not yet charged.
    std::uint64_t owed = 0;
    // What the zero-filled buffers of bare counts may still take.
    std::uint64_t zeroFilledLeft = 0;
};

thread_local ThreadBudget tBudget;

// Total of all live holds, shared by every thread.
std::atomic<std::uint64_t> gHeld{0};

}  // namespace

ReadBudget::Scope::Scope(std::uint64_t bytes)
    : _hadOuter(tBudget.active),
      _outerRemaining(tBudget.remaining),
      _outerOwed(tBudget.owed),
      _outerZeroFilledLeft(tBudget.zeroFilledLeft) {
    tBudget.active = true;
    tBudget.remaining = bytes;
    tBudget.owed = 0;
    // The zero-filled allowance starts equal to the budget but is drawn apart from remaining.
    tBudget.zeroFilledLeft = bytes;
}

ReadBudget::Scope::~Scope() {
    tBudget.active = _hadOuter;
    tBudget.remaining = _outerRemaining;
    tBudget.owed = _outerOwed;
    tBudget.zeroFilledLeft = _outerZeroFilledLeft;
}

bool ReadBudget::take(std::uint64_t bytes) noexcept {
    if (!tBudget.active) return true;
    const std::uint64_t total = bytes + tBudget.owed;
    // total < bytes catches a wrapped sum: bytes of UINT64_MAX with 1 owed gives 0. On refusal the
    // debt stays owed, so the next take still charges it.
    if (total < bytes || total > tBudget.remaining) return false;
    tBudget.remaining -= total;
    tBudget.owed = 0;
    return true;
}

void ReadBudget::owe(std::uint64_t bytes) noexcept {
    if (tBudget.active) tBudget.owed += bytes;
}

void ReadBudget::chargeZeroFilled(std::uint64_t bytes, const std::string& failureText) {
    if (!tBudget.active) {
        // Without a scope, each count is checked alone and nothing accumulates.
        if (bytes > defaultBytes()) throw Poco::Exception(failureText);
        return;
    }
    if (bytes > tBudget.zeroFilledLeft) throw Poco::Exception(failureText);
    tBudget.zeroFilledLeft -= bytes;
}

std::uint64_t ReadBudget::remaining() { return tBudget.active ? tBudget.remaining : defaultBytes(); }

void ReadBudget::widen(std::uint64_t bytes) noexcept {
    if (!tBudget.active) return;
    const std::uint64_t widened = tBudget.remaining + bytes;
    // Saturates at UINT64_MAX instead of wrapping.
    tBudget.remaining = widened < bytes ? UINT64_MAX : widened;
}

bool ReadBudget::isOpen() { return tBudget.active; }

std::uint64_t ReadBudget::defaultBytes() {
#ifdef VEXA_SERVER_BUILD
    return Settings::maxRequestSize();
#else
    return Limits::kDefaultMaxRequestSize;
#endif
}

std::uint64_t ReadBudget::held() { return gHeld.load(); }

ReadBudget::Hold::Hold(std::uint64_t bytes, const std::string& failureText) {
    const std::uint64_t bound = defaultBytes();
    std::uint64_t held = gHeld.load();
    do {
        // bytes is checked against bound first, so bound - bytes cannot wrap. A failed exchange
        // reloads held, and the test runs again on the new total.
        if (bytes > bound || held > bound - bytes) throw Poco::Exception(failureText);
    } while (!gHeld.compare_exchange_weak(held, held + bytes));
    _bytes = bytes;
}

ReadBudget::Hold::~Hold() { reset(); }

ReadBudget::Hold::Hold(Hold&& other) noexcept : _bytes(other._bytes) { other._bytes = 0; }

ReadBudget::Hold& ReadBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        reset();
        _bytes = other._bytes;
        other._bytes = 0;
    }
    return *this;
}

void ReadBudget::Hold::reset() noexcept {
    // _bytes is zeroed, so a later reset or the destructor cannot give the same share back twice.
    if (_bytes > 0) gHeld.fetch_sub(_bytes);
    _bytes = 0;
}

ReadBudget::Hold ReadBudget::Hold::split(std::uint64_t bytes) noexcept {
    Hold part;
    // Clamped to this share: splitting 100 from a 60-byte hold moves 60 and leaves 0.
    part._bytes = bytes < _bytes ? bytes : _bytes;
    _bytes -= part._bytes;
    return part;
}

void ReadBudget::Hold::join(Hold other) noexcept {
    // other is taken by value and emptied, so its destructor returns nothing.
    _bytes += other._bytes;
    other._bytes = 0;
}

}  // namespace VEXA_NS
