#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "model/Entity.h"
#include "model/Namespace.h"

namespace VEXA_NS {

// The bytes of one module file and the compute capability (major, minor;
// 0 when not given) its GPU code was built for. `path` is where loadData
// reads from; in a file the module store serves, the store's own path.
// Not thread-safe; built by one thread, then only read.
class ModuleFile : public Entity {
public:
    explicit ModuleFile(const std::string& path);
    ModuleFile(const std::string& path, int major, int minor);
    ModuleFile(const std::string& path, int major, int minor, const std::vector<char>& data);

    const std::string& getPath() const { return _path; }
    int getMajor() const { return _major; }
    int getMinor() const { return _minor; }
    // The first data byte; may be null when there are no data.
    const char* getData() const { return _data.data(); }
    std::size_t getSize() const { return _data.size(); }

    // Replaces the data with the whole content of the regular file at path.
    // Throws Poco::Exception when the file cannot be opened or read, or is
    // not a regular file (a folder, a FIFO); the data are then empty.
    void loadData();

    // Items: path (string), major, minor (int32), data flag (char, 1 when
    // there are data), and only then the data as a char array. Data of
    // 2^31 bytes or more cannot be counted on the wire and are refused
    // with a Poco::Exception before anything is written.
    void serializeBinary(std::ostream& out, bool networkByteOrder) override;
    // A flag above 0 (as a signed byte) means a char array follows; an array
    // sent with presence byte 0 leaves the data empty.
    static std::shared_ptr<ModuleFile> deserializeBinary(std::istream& in, bool networkByteOrder);

private:
    const std::string _path;
    const int _major;
    const int _minor;
    std::vector<char> _data;
};

}  // namespace VEXA_NS
