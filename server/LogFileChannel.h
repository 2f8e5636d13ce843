#pragma once

#include <atomic>
#include <string>

#include <Poco/FileChannel.h>
#include <Poco/Mutex.h>
#include <Poco/Types.h>

namespace vexa_server {

// The program's log file: a Poco::FileChannel that numbers its archives as
// the file channel does ("VexaServer.log.0" the newest, each rotation
// renaming the others one number up) and keeps only the newest `archives`
// of them. When it first opens the file and after each rotation it removes
// every archive numbered `archives` or more, so a rotation renames at most
// `archives` files. The file channel's own purge by count removes the
// archive with the oldest modification time, which the file system states
// to the second: among archives of one second it may remove the newest.
//
// The file channel tells nobody that it rotated, and every request logs, so
// a line must not cost a look at the file: under a size rule the channel
// counts the bytes it appends and knows, as the file channel decides it,
// that the file rotates at the line that finds it at or past the size;
// under a time rule (rotations at least a second apart) a rotation shows as
// a new creation time of the file.
//
// Thread-safe: log() holds a mutex of its own across the file channel's
// log, so that the call that rotates the file sees it. A failure to remove
// an archive is not logged (it would log into the channel itself); the next
// rotation tries again.
class LogFileChannel : public Poco::FileChannel {
public:
    // archives: at least 1.
    LogFileChannel(const std::string& path, int archives);

    // As the file channel's; "rotation" also tells this channel how to see
    // its rotations.
    void setProperty(const std::string& name, const std::string& value) override;
    void open() override;
    void log(const Poco::Message& message) override;

protected:
    ~LogFileChannel() override;

private:
    void removeOldArchives() const;

    const int _archives;
    std::atomic<bool> _tidied{false};

    // Guards the fields below, and each line's log.
    Poco::FastMutex _mutex;
    // The size a size rule rotates at; 0 under a time rule or none.
    Poco::UInt64 _rotationSize = 0;
    // Under a size rule: the bytes of the file, once known.
    bool _sizeKnown = false;
    Poco::UInt64 _size = 0;
};

}  // namespace vexa_server
