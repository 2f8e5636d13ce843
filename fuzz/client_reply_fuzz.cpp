// libFuzzer entry: arbitrary bytes to the client library's reply reader, read
// as a call reads a master's reply (with the client's default budget). Bit 0
// of the first byte picks the byte order (1: network order), as for the
// server's readers, so their seeds and kept inputs serve here too; the rest
// is the reply body. A refusal is a Poco::Exception. An accepted envelope is
// written again, and that form must read back and write the same bytes; a
// crash, any other exception or an allocation over the run's malloc limit is
// a fault.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include <Poco/Exception.h>

#include "model/Response.h"

namespace {

std::string written(vexa::Response& response, bool networkByteOrder) {
    std::ostringstream out;
    response.serializeBinary(out, networkByteOrder);
    return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool networkByteOrder = (data[0] & 1) != 0;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::shared_ptr<vexa::Response> response;
    try {
        response = vexa::Response::deserializeBinary(in, networkByteOrder);
    } catch (const Poco::Exception&) {
        return 0;
    }
    if (!response) throw std::logic_error("reader returned no envelope");
    const std::string form = written(*response, networkByteOrder);
    std::istringstream again(form);
    try {
        response = vexa::Response::deserializeBinary(again, networkByteOrder);
    } catch (const Poco::Exception& e) {
        throw std::logic_error("written reply does not read back: " + e.displayText());
    }
    if (written(*response, networkByteOrder) != form) throw std::logic_error("written reply changes on a round trip");
    return 0;
}
