#pragma once

#include <cstdint>
#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// The bytes that reading one request or one reply envelope may allocate
// without data behind them, such as the zero-filled buffer of an array sent
// as a bare count. A body of a few bytes must not make the reader allocate
// gigabytes.
//
// The budget is per thread: a request or a reply is read on the thread that
// handles it. A Scope opens a budget for the reads done while it lives. A
// reply envelope read with no budget open gets a Scope of defaultBytes() for
// the whole envelope (Response::deserializeBinary); an entity read directly
// with none open holds each single charge to defaultBytes().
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

    // True while a Scope is open on this thread.
    static bool isOpen();

    // The budget of a read that opens none of its own: in the server
    // "max.request.size" (64-bit, default Limits::kDefaultMaxRequestSize),
    // read on each call; throws Poco::Exception for a negative value. The
    // client library has no configuration and uses the default.
    static std::uint64_t defaultBytes();
};

}  // namespace VEXA_NS
