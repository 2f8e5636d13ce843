#pragma once

#include <cstddef>
#include <cstdint>

#include "model/Namespace.h"

namespace VEXA_NS {

// Limits on untrusted input, in one place. Everything over them is refused
// with a clear error before any large allocation.
namespace Limits {

// Counts and lengths on the wire are signed 32-bit numbers.
constexpr std::int64_t kMaxWireCount = 2147483647;

// A read whose size comes from the wire allocates at most this much ahead of
// the bytes that actually arrived; the buffer then grows as data comes in.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;

// Default of "max.request.size": the most bytes one request body may carry,
// and the budget for buffers that a request makes without data behind them.
constexpr std::uint64_t kDefaultMaxRequestSize = 1073741824ULL;

// A kernel value's byte size must stay below this: its size is a 32-bit number.
constexpr std::uint64_t kValueSizeLimit = 1ULL << 32;

// The most bytes of a peer's text (a name, an engine's error text) that an
// error text or a log line quotes; quoted() notes the whole length instead.
constexpr std::size_t kQuotedText = 256;

// A request head on either port of the server: the longest method, request
// target, field name and field value (after leading white space, folded
// lines included), and the most fields. A head over any of them is refused.
constexpr std::size_t kMaxMethodLength = 32;
constexpr std::size_t kMaxTargetLength = 16384;
constexpr std::size_t kMaxFieldNameLength = 256;
constexpr std::size_t kMaxFieldValueLength = 8192;
constexpr int kMaxHeadFields = 100;

}  // namespace Limits
}  // namespace VEXA_NS
