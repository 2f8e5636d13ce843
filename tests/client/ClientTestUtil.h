#pragma once

// Helpers shared by the client library's tests (wire bytes: codec_test::bytesOf).

#include <memory>
#include <string>
#include <utility>

#include <Poco/Exception.h>

#include "model/Response.h"
#include "tests/model/CodecTestUtil.h"

namespace clienttest {

// The bytes of a reply envelope as a master sends them.
inline std::string envelope(bool failed, const std::string& message, int type, std::shared_ptr<vexa::Entity> entity,
                            bool networkByteOrder) {
    vexa::Response response(type, std::move(entity));
    response.setStatus(failed);
    response.setError(message);
    return codec_test::bytesOf(response, networkByteOrder);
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
