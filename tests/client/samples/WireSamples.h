#pragma once

#include <string>
#include <vector>

// The same sample entities, built and written by the server build (namespace
// vexa_server) and by the client build (namespace vexa) of model/: one source,
// WireSamples.cpp, compiled once into each. A test that links both compares
// what the two builds write and read.
struct WireSample {
    std::string kind;   // the class written: "Job", "KernelList", ...
    std::string bytes;  // its binary form
};

namespace vexa_server {
namespace samples {
// Every sample in the given byte order.
std::vector<WireSample> written(bool networkByteOrder);
// Reads bytes with the reader of kind's class and writes the object again.
std::string rewritten(const std::string& kind, const std::string& bytes, bool networkByteOrder);
}  // namespace samples
}  // namespace vexa_server

namespace vexa {
namespace samples {
std::vector<WireSample> written(bool networkByteOrder);
std::string rewritten(const std::string& kind, const std::string& bytes, bool networkByteOrder);
}  // namespace samples
}  // namespace vexa
