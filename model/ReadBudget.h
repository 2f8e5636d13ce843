#pragma once

#include <cstdint>
#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// The bytes that reading one request may allocate without data behind them,
// such as the zero-filled buffer of an array sent as a bare count. A body of a
// few bytes must not make the reader allocate gigabytes.
//
// The budget is per thread: a request is read on the thread that handles it.
// A Scope opens a budget for the reads done while it lives; without one,
// each single charge is held to Limits::kDefaultMaxRequestSize.
class ReadBudget {
public:
    class Scope {
    public:
        explicit Scope(std::uint64_t bytes);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        const bool _hadOuter;
        const std::uint64_t _outerRemaining;
    };

    // Takes bytes from the budget of this thread. Throws Poco::Exception
    // with failureText when they are more than what remains; nothing is
    // taken then.
    static void charge(std::uint64_t bytes, const std::string& failureText);

    // What remains of this thread's budget.
    static std::uint64_t remaining();
};

}  // namespace VEXA_NS
