#pragma once

// Helpers shared by the client library's tests (wire bytes: codec_test::bytesOf).

#include <string>

#include <Poco/Exception.h>

namespace clienttest {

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
