#include "server/LogFileChannel.h"

#include <cctype>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>

namespace vexa_server {

LogFileChannel::LogFileChannel(const std::string& path, int archives) : Poco::FileChannel(path), _archives(archives) {
    // The names the log's archives have always had.
    setProperty("archive", "number");
}

LogFileChannel::~LogFileChannel() = default;

namespace {

// The size in bytes that the file channel's rotation rule rotates at when it
// is a size rule ("<n>", "<n> K", "<n> M"), read as the file channel reads
// it; 0 for any other rule (times, intervals, "never").
Poco::UInt64 rotationSize(const std::string& rule) {
    if (rule.find_first_of(",:") != std::string::npos) return 0;
    std::size_t at = 0;
    const auto skipSpace = [&] {
        while (at < rule.size() && std::isspace(static_cast<unsigned char>(rule[at]))) ++at;
    };
    skipSpace();
    Poco::UInt64 n = 0;
    while (at < rule.size() && std::isdigit(static_cast<unsigned char>(rule[at]))) n = n * 10 + (rule[at++] - '0');
    skipSpace();
    std::string unit;
    while (at < rule.size() && std::isalpha(static_cast<unsigned char>(rule[at]))) unit += rule[at++];
    if (unit.empty()) return n;
    if (unit == "K") return n * 1024;
    if (unit == "M") return n * 1024 * 1024;
    return 0;
}

}  // namespace

void LogFileChannel::setProperty(const std::string& name, const std::string& value) {
    // The file channel refuses a rule it cannot read before it is taken here.
    Poco::FileChannel::setProperty(name, value);
    if (name == PROP_ROTATION) {
        Poco::FastMutex::ScopedLock lock(_mutex);
        _rotationSize = rotationSize(value);
        _sizeKnown = false;
    }
}

void LogFileChannel::open() {
    // The file channel calls open() before each line it logs.
    Poco::FileChannel::open();
    // Once: the archives that an earlier run, with more of them, left.
    if (!_tidied.exchange(true)) removeOldArchives();
}

void LogFileChannel::log(const Poco::Message& message) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    if (_rotationSize == 0) {
        const Poco::Timestamp created = creationDate();
        Poco::FileChannel::log(message);
        if (creationDate() != created) removeOldArchives();
        return;
    }
    if (!_sizeKnown) {
        _size = size();
        _sizeKnown = true;
    }
    const bool rotates = _size >= _rotationSize;
    Poco::FileChannel::log(message);
    if (rotates) {
        removeOldArchives();
        _size = size();
    } else {
        // Each line is its text and a line end.
        _size += message.getText().size() + 1;
    }
}

void LogFileChannel::removeOldArchives() const {
    const Poco::Path log(path());
    const std::string prefix = log.getFileName() + ".";
    std::vector<std::string> names;
    try {
        Poco::File(log.parent()).list(names);
    } catch (const Poco::Exception&) {
        return;
    }
    for (const std::string& name : names) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string number = name.substr(prefix.size());
        unsigned position = 0;
        // Only the channel's own numbered archives.
        if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) ||
            !Poco::NumberParser::tryParseUnsigned(number, position) || position < static_cast<unsigned>(_archives)) {
            continue;
        }
        try {
            Poco::File(Poco::Path(log.parent(), name)).remove();
        } catch (const Poco::Exception&) {
            // Tried again at the next rotation.
        }
    }
}

}  // namespace vexa_server
