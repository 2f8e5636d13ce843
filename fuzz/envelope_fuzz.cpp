// libFuzzer entry: arbitrary bytes to the reply envelope reader and every
// entity and value reader, in both byte orders (see ReaderFuzz). A refusal is
// a Poco::Exception; a crash, any other exception, a failed round trip or an
// allocation over the run's malloc limit is a fault.
#include <cstddef>
#include <cstdint>

#include "fuzz/ReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vexa_server::ReaderFuzz::run(data, size);
    return 0;
}
