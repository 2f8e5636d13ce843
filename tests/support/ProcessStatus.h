#pragma once

#include <sys/types.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vexa_test {

// Sanitizers keep freed memory back and shadow what is used: memory figures
// are compared only in ordinary builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif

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

// Makes the process's "VmHWM" start again from its resident memory now.
inline void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// How many files (sockets included) the process has open, or -1.
inline long openFiles(pid_t pid) {
    DIR* folder = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder) return -1;
    long count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(folder);
    return count;
}

}  // namespace vexa_test
