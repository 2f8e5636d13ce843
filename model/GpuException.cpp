/*
 * Defines the GPU error type over Poco::Exception, and the helper that turns a runtime error code
 * into that error's text.
 */
#include "model/GpuException.h"

#include <sstream>

#include "gpu/GpuBackend.h"

namespace VEXA_NS {

GpuException::GpuException(const std::string& message) : Poco::Exception(message, 0) {}

GpuException::GpuException(const GpuException& other) = default;

GpuException::~GpuException() noexcept = default;

void throwGpuException(const std::string& message, int code) {
    // Message "Alloc failed." with code 2 gives "Alloc failed. Cuda error code: 2 Cuda error
    // message: " followed by the backend's text.
    std::ostringstream text;
    text << message << " Cuda error code: " << code
         << " Cuda error message: " << vexa_server::GpuBackend::current()->errorText(code);
    throw GpuException(text.str());
}

}  // namespace VEXA_NS
