#pragma once

#include <functional>
#include <string>

#include <Poco/Exception.h>

namespace catalogue_test {

// The Poco::Exception message that call throws, or "" when it returns.
inline std::string failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const Poco::Exception& e) {
        return e.message();
    }
    return "";
}

}  // namespace catalogue_test
