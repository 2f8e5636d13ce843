#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vexa_server {

// One fuzz input run through the binary readers of model/. The first byte
// picks the reader (byte >> 1, modulo readerCount()) and the byte order
// (bit 0: 1 network order); the rest is the stream the reader gets.
//
// The read runs inside a ReadBudget::Scope of kReadBudget bytes, as in a
// request; the reader "Reply" reads an envelope with no budget open, as the
// server reads an engine's reply, with "max.request.size" set to kReadBudget
// in the fallback configuration so that its default budget is as small. A
// Poco::Exception from the read is a clean refusal. An object that was read
// goes through its checks (validate), its JSON form and its deep copy, whose
// binary form must equal the original's. It is then written, read back to
// its last byte (within three times kReadBudget: the written form carries
// the zeros of bare counts as elements) and written a second time; both
// writes must be equal, so whatever a reader accepts stays the same through
// the codec.
//
// Faults leave run() as exceptions other than Poco::Exception: a reader's own
// stray std:: exception, or std::logic_error when a read returns no object or
// the round trip fails in any of those ways. The fuzzer lets them abort; the
// replay test expects none. Shared by the libFuzzer target and the replay
// test; runs on any thread.
class ReaderFuzz {
public:
    // Small enough that libFuzzer's malloc limit catches a reader that
    // allocates ahead of its data without charging the budget.
    static constexpr std::uint64_t kReadBudget = std::uint64_t(1) << 20;

    // True when the reader accepted the input, false when it refused it.
    static bool run(const std::uint8_t* data, std::size_t size);

    static std::size_t readerCount();
    // The reader's class name, for seeds and messages.
    static const char* readerName(std::size_t index);
    // The first byte that selects reader index in the given byte order.
    static std::uint8_t selector(std::size_t index, bool networkByteOrder);
};

}  // namespace vexa_server
