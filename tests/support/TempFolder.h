#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <Poco/File.h>
#include <Poco/Path.h>

// A new, empty folder under the system's temporary folder, removed with
// everything in it when the object goes. mkdtemp makes the name unique among
// existing folders too: a name made from the process id alone can meet a
// folder left behind by an earlier process that had the same id.
class TempFolder {
public:
    // parent ends with a separator.
    explicit TempFolder(const std::string& parent = Poco::Path::temp()) {
        std::string pattern = parent + "vexa-test-XXXXXX";
        if (::mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("Cannot make a temporary folder");
        _path = pattern;
    }
    ~TempFolder() {
        try {
            Poco::File(_path).remove(true);
        } catch (...) {
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's path, without a final slash.
    const std::string& path() const { return _path; }

private:
    std::string _path;
};
