#include "server/LogFileChannel.h"

#include <cctype>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>

namespace vexa_server {

LogFileChannel::LogFileChannel(const std::string& path, int archives) : Poco::FileChannel(path), _archives(archives) {
    // The names the log's archives have always had.
    setProperty("archive", "number");
}

LogFileChannel::~LogFileChannel() = default;

void LogFileChannel::open() {
    // The file channel calls open() before each line it logs.
    Poco::FileChannel::open();
    // Once: the archives that an earlier run, with more of them, left.
    if (!_tidied.exchange(true)) removeOldArchives();
}

void LogFileChannel::log(const Poco::Message& message) {
    Poco::FastMutex::ScopedLock lock(_mutex);
    const Poco::UInt64 before = size();
    Poco::FileChannel::log(message);
    // Appending adds the text and a line end; any other size is a new file.
    if (size() != before + message.getText().size() + 1) removeOldArchives();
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
