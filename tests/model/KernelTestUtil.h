#pragma once

// Helpers shared by the parameter, kernel and kernel list tests.

#include <memory>
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

namespace kernel_test {

// The entity's wire bytes.
template <class T>
std::string bytesOf(T& entity, bool networkByteOrder) {
    std::ostringstream out;
    entity.serializeBinary(out, networkByteOrder);
    return out.str();
}

// Reads T from bytes and checks that the reader took all of them.
template <class T>
std::shared_ptr<T> readAll(const std::string& bytes, bool networkByteOrder) {
    std::istringstream in(bytes);
    auto entity = T::deserializeBinary(in, networkByteOrder);
    EXPECT_EQ(std::char_traits<char>::eof(), in.peek()) << "reader left bytes behind";
    return entity;
}

// The Poco::Exception message that f throws, or "no failure".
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

// The failure of reading T from bytes.
template <class T>
std::string readFailure(const std::string& bytes, bool networkByteOrder) {
    return failureOf([&] {
        std::istringstream in(bytes);
        T::deserializeBinary(in, networkByteOrder);
    });
}

}  // namespace kernel_test
