#pragma once

// Helpers shared by the parameter, kernel and kernel list tests.

#include <memory>
#include <sstream>
#include <string>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "tests/model/CodecTestUtil.h"

namespace kernel_test {

using codec_test::bytesOf;
using codec_test::failureOf;

// Reads T from bytes and checks that the reader took all of them.
template <class T>
std::shared_ptr<T> readAll(const std::string& bytes, bool networkByteOrder) {
    std::istringstream in(bytes);
    auto entity = T::deserializeBinary(in, networkByteOrder);
    EXPECT_EQ(std::char_traits<char>::eof(), in.peek()) << "reader left bytes behind";
    return entity;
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
