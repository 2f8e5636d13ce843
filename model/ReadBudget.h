#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "model/Namespace.h"

namespace VEXA_NS {

// The memory that reading one request or one reply envelope may build: the
// objects the readers make (each entity, value, parameter, string and list
// entry, charged at its in-memory size as it is made) and the arrays and
// texts the peer sent. A body of a few bytes must not make the reader
// allocate gigabytes, and a body of many tiny items must not cost many times
// its size.
//
// The zero-filled buffers of arrays sent as a bare count have no data behind
// them: they are counted apart, and those of one read together may not
// exceed the size the budget was opened with. Only a buffer that costs no
// resident memory until written (a mapping) is left out of the budget; one
// that is resident once made (a small one from the heap, or a pinned one)
// is charged to it as well, like any other buffer. What they take beyond the
// read is a share of one process-wide bound (Hold), taken by whoever keeps
// the values once it admits them.
//
// The budget is per thread: a request or a reply is read on the thread that
// handles it. A Scope opens a budget for the reads done while it lives. A
// reply envelope read with no budget open gets a Scope of defaultBytes() for
// the whole envelope (Response::deserializeBinary); an entity read directly
// with none open holds each single bare count to defaultBytes() and charges
// nothing else.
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
        const std::uint64_t _outerOwed;
        const std::uint64_t _outerZeroFilledLeft;
    };

    // A share of the process-wide bound on the zero-filled buffers of arrays
    // sent as a bare count that admitted values keep: all holds together stay
    // within defaultBytes(), so that a few tiny requests whose jobs wait
    // cannot keep gigabytes. The share goes back when the hold is destroyed
    // or reset. The bound is thread-safe; a hold itself is owned by one
    // object and used under its owner's guard.
    class Hold {
    public:
        Hold() = default;
        // Takes bytes of the bound. Throws Poco::Exception with failureText
        // when they are more than what remains; nothing is taken then.
        Hold(std::uint64_t bytes, const std::string& failureText);
        ~Hold();
        Hold(Hold&& other) noexcept;
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        // Gives the share back.
        void reset() noexcept;
        // Moves up to bytes of this share into a new hold; the bound's total
        // does not change.
        Hold split(std::uint64_t bytes) noexcept;
        // Takes other's share into this one; the bound's total does not change.
        void join(Hold other) noexcept;
        std::uint64_t bytes() const { return _bytes; }

    private:
        std::uint64_t _bytes = 0;
    };

    // Counts the zero-filled buffer of an array sent as a bare count against
    // this thread's read: together they may not exceed the size its budget
    // was opened with. Takes nothing from the budget itself (the reader
    // takes a resident buffer's size with take()). Throws
    // Poco::Exception with failureText when they do not fit; nothing is
    // counted then. With no budget open, bytes alone are held to
    // defaultBytes().
    static void chargeZeroFilled(std::uint64_t bytes, const std::string& failureText);

    // Takes bytes, and what the readers owe, from the budget of this thread;
    // the codec builds its failure text only on failure: false, with nothing
    // taken, when they are more than what remains. With no budget open it
    // takes nothing and returns true.
    static bool take(std::uint64_t bytes) noexcept;

    // Notes the size of an object a reader makes; the next item read on this
    // thread charges it (and is refused, as the codec refuses any read that
    // does not fit). With no budget open it does nothing.
    static void owe(std::uint64_t bytes) noexcept;

    // What remains of this thread's budget.
    static std::uint64_t remaining();

    // Adds bytes to what remains of this thread's budget, for a read that
    // learns from its first items that it may build more; nothing with no
    // budget open.
    static void widen(std::uint64_t bytes) noexcept;

    // True while a Scope is open on this thread.
    static bool isOpen();

    // The budget of a read that opens none of its own: in the server
    // "max.request.size" (64-bit, default Limits::kDefaultMaxRequestSize),
    // read on each call; throws Poco::Exception for a negative value. The
    // client library has no configuration and uses the default.
    static std::uint64_t defaultBytes();

    // The bytes all holds take together.
    static std::uint64_t held();

    // Sizes as the readers charge them (64-bit glibc and libstdc++ layouts).
    // A heap block is what malloc takes for a request of bytes.
    static constexpr std::uint64_t heapBlock(std::uint64_t bytes) {
        return bytes + 8 <= 32 ? 32 : (bytes + 8 + 15) & ~std::uint64_t(15);
    }
    // An object made with std::make_shared, beside its counts.
    template <class T>
    static constexpr std::uint64_t sharedObject() {
        return heapBlock(sizeof(T) + kSharedCounts);
    }
    // The heap text of a std::string of length bytes: none while it fits in
    // the string object; an assignment may give it up to twice that room.
    static constexpr std::uint64_t text(std::uint64_t length) {
        return length <= kInlineText ? 0 : heapBlock((length < 2 * kInlineText ? 2 * kInlineText : length) + 1);
    }
    // One shared pointer in a std::vector, whose capacity may be twice its size.
    static constexpr std::uint64_t kListEntry = 2 * sizeof(std::shared_ptr<int>);
    // One entry of a hash map from names to shared pointers: its node (link,
    // key, pointer, stored hash) and up to two bucket slots; the key's text
    // is charged apart.
    static constexpr std::uint64_t indexEntry() {
        return heapBlock(sizeof(void*) + sizeof(std::string) + sizeof(std::shared_ptr<int>) + sizeof(std::size_t)) +
               2 * sizeof(void*);
    }

private:
    static constexpr std::uint64_t kSharedCounts = 16;
    static constexpr std::uint64_t kInlineText = 15;
};

}  // namespace VEXA_NS
