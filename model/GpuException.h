#pragma once

#include "model/Namespace.h"

#include <string>

#include <Poco/Exception.h>

namespace VEXA_NS {

// The error of a failed GPU runtime call. It adds nothing to Poco::Exception
// (code 0) but its type: a clone or a rethrow gives a plain Poco::Exception,
// and handlers catch it as one.
class GpuException : public Poco::Exception {
public:
    explicit GpuException(const std::string& message);
    GpuException(const GpuException& other);
    ~GpuException() noexcept override;
};

// Throws a GpuException whose text is message, " Cuda error code: ", code,
// " Cuda error message: " and the runtime's text for code (from the current
// GPU backend). Never returns.
[[noreturn]] void throwGpuException(const std::string& message, int code);

}  // namespace VEXA_NS
