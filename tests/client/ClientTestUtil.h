#pragma once

// Helpers shared by the client library's tests.

#include <sstream>
#include <string>

#include <Poco/Exception.h>

namespace clienttest {

// The entity's wire bytes.
template <class T>
std::string bytesOf(T& entity, bool networkByteOrder) {
    std::ostringstream out;
    entity.serializeBinary(out, networkByteOrder);
    return out.str();
}

// The message of the Poco::Exception that call throws, or "no exception".
// Network failures carry system error codes, so no code is checked here.
template <class F>
std::string failureOf(F&& call) {
    try {
        call();
    } catch (const Poco::Exception& e) {
        return e.message();
    }
    return "no exception";
}

}  // namespace clienttest
