#pragma once

#include <sys/types.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vexa_test {

// A figure of /proc/<pid>/status in KiB ("VmRSS", "VmHWM"), or -1.
inline long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) != 0) continue;
        std::istringstream figures(line.substr(field.size() + 1));
        long kib = -1;
        figures >> kib;
        return kib;
    }
    return -1;
}

}  // namespace vexa_test
