#include "model/ModuleFile.h"

#include <fstream>

#include <Poco/Exception.h>
#include <Poco/File.h>

#include "model/BinaryParser.h"
#include "model/Limits.h"
#include "model/ReadBudget.h"

namespace VEXA_NS {

ModuleFile::ModuleFile(const std::string& path) : ModuleFile(path, 0, 0) {}

ModuleFile::ModuleFile(const std::string& path, int major, int minor) : _path(path), _major(major), _minor(minor) {}

ModuleFile::ModuleFile(const std::string& path, int major, int minor, const std::vector<char>& data)
    : _path(path), _major(major), _minor(minor), _data(data) {}

void ModuleFile::loadData() {
    _data.clear();
    // Opening a FIFO would block until a writer comes, and a folder opens
    // on some systems and reads as nothing: look before opening.
    bool regular = false;
    try {
        regular = Poco::File(_path).isFile();
    } catch (const Poco::Exception&) {
        regular = false;
    }
    if (!regular) throw Poco::Exception("Failed load module file. Not a readable regular file: " + _path);

    std::ifstream in(_path, std::ios::in | std::ios::binary);
    if (!in.is_open()) throw Poco::Exception("Failed load module file. Can not open file: " + _path);
    in.unsetf(std::ios::skipws);
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);

    std::vector<char> data;
    if (size > 0) data.reserve(static_cast<std::size_t>(size));
    // Read to the end rather than trusting the size: the file may have
    // changed in between.
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        data.insert(data.end(), chunk, chunk + in.gcount());
    }
    if (in.bad()) throw Poco::Exception("Failed load module file. Can not read file: " + _path);
    _data.swap(data);
}

void ModuleFile::serializeBinary(std::ostream& out, bool networkByteOrder) {
    if (_data.size() > static_cast<std::size_t>(Limits::kMaxWireCount)) {
        throw Poco::Exception("Failed binary serialize. Incorrect array length");
    }
    BinaryParser parser(out, networkByteOrder);
    parser.serialize(_path);
    parser.serialize(_major);
    parser.serialize(_minor);
    // Empty data go as flag 0 with no array: the codec refuses a count of 0.
    parser.serialize(static_cast<char>(_data.empty() ? 0 : 1));
    if (!_data.empty()) parser.serializeArray(_data.data(), static_cast<int>(_data.size()));
}

std::shared_ptr<ModuleFile> ModuleFile::deserializeBinary(std::istream& in, bool networkByteOrder) {
    ReadBudget::owe(ReadBudget::sharedObject<ModuleFile>());
    BinaryParser parser(in, networkByteOrder);
    std::string path;
    int major = 0;
    int minor = 0;
    char flag = 0;
    parser.deserialize(path);
    parser.deserialize(major);
    parser.deserialize(minor);
    parser.deserialize(flag);
    auto file = std::make_shared<ModuleFile>(path, major, minor);
    if (static_cast<signed char>(flag) > 0) {
        std::shared_ptr<char> bytes;
        int count = 0;
        parser.deserializeArray(bytes, count);
        // Filled in place: a module file may be large, one copy is enough.
        if (bytes) file->_data.assign(bytes.get(), bytes.get() + count);
    }
    return file;
}

}  // namespace VEXA_NS
