#pragma once

#include <atomic>
#include <string>

#include <Poco/FileChannel.h>
#include <Poco/Mutex.h>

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
// Thread-safe: log() holds a mutex of its own across the file channel's
// log, so that the call that rotates the file sees it. A failure to remove
// an archive is not logged (it would log into the channel itself); the next
// rotation tries again.
class LogFileChannel : public Poco::FileChannel {
public:
    // archives: at least 1.
    LogFileChannel(const std::string& path, int archives);

    void open() override;
    void log(const Poco::Message& message) override;

protected:
    ~LogFileChannel() override;

private:
    void removeOldArchives() const;

    const int _archives;
    std::atomic<bool> _tidied{false};
    Poco::FastMutex _mutex;
};

}  // namespace vexa_server
