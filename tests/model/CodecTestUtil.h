#pragma once

// Helpers shared by the codec and entity tests of model/.

#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

namespace codec_test {

// The entity's wire bytes.
template <class T>
std::string bytesOf(T& entity, bool networkByteOrder) {
    std::ostringstream out;
    entity.serializeBinary(out, networkByteOrder);
    return out.str();
}

// The same bytes as a vector, for comparing with hand-written ones.
template <class T>
std::vector<unsigned char> written(T& entity, bool networkByteOrder) {
    const std::string s = bytesOf(entity, networkByteOrder);
    return std::vector<unsigned char>(s.begin(), s.end());
}

// The Poco::Exception message that f throws, or "no failure". The system's
// fixed failure texts all carry code 0, so another code is a fault too.
template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(0, e.code());
        return e.message();
    }
    return "no failure";
}

}  // namespace codec_test
