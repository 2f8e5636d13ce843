#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/ModuleFile.h"

namespace catalogue_test {

// A module file as an upload brings it, holding content.
inline std::shared_ptr<vexa_server::ModuleFile> fileWith(const std::string& content, int major = 0, int minor = 0) {
    return std::make_shared<vexa_server::ModuleFile>("upload", major, minor,
                                                     std::vector<char>(content.begin(), content.end()));
}

// The bytes of the file at path; "" when it cannot be read.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace catalogue_test
