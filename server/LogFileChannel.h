#pragma once

#include <pthread.h>

#include <atomic>
#include <string>

#include <Poco/FileChannel.h>
#include <Poco/Timestamp.h>
#include <Poco/Types.h>

namespace vexa_server {

// The program's log file: a Poco::FileChannel that numbers its archives as
// the file channel does ("VexaServer.log.0" the newest, each rotation
// renaming the others one number up) and keeps only the newest `archives`
// of them. Before its first line and after each rotation it removes every
// archive numbered `archives` or more, so a rotation renames at most
// `archives` files. The file channel's own purge by count removes the
// archive with the oldest modification time, which the file system states
// to the second: among archives of one second it may remove the newest.
//
// Every request logs, and the file channel already makes the lines wait for
// one another, so a line takes no lock of this channel's that would make
// them wait again, nor a look at the file's size: lines share a read lock
// and count the bytes they append. Under a size rule the file has rotated
// once the count reaches the size (the file channel rotates at the line
// that finds the file at or past it); under a time rule (rotations at least
// a second apart) a rotation shows as a new creation time of the file. Only
// the one line that sees it takes the lock alone, which waits for the lines
// being written, so that no rotation renames the archives while they are
// removed: a rotation costs the other lines one such wait, not one each.
//
// Thread-safe. A failure to remove an archive is not logged (it would log
// into the channel itself); the next rotation tries again.
class LogFileChannel : public Poco::FileChannel {
public:
    // archives: at least 1.
    LogFileChannel(const std::string& path, int archives);

    // As the file channel's; "rotation" also tells this channel how to see
    // its rotations.
    void setProperty(const std::string& name, const std::string& value) override;
    void close() override;
    void log(const Poco::Message& message) override;

protected:
    ~LogFileChannel() override;

private:
    // Taken shared by each line and alone to remove archives; a waiting
    // writer holds new readers back, so that steady logging cannot starve it.
    class Lock {
    public:
        Lock();
        ~Lock();
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        pthread_rwlock_t* get() { return &_lock; }

    private:
        pthread_rwlock_t _lock;
    };

    // Alone: opens the file, learns its size and creation time, and removes
    // the archives that an earlier run, with more of them, left.
    void prepare();
    // Alone: removes the archives beyond the count once the file rotated.
    void tidy();
    // Starts the count of a size rule from the file's bytes.
    void arm(Poco::UInt64 bytes);
    void removeOldArchives() const;

    const int _archives;
    Lock _lock;
    // Whether prepare() has run since the file was last closed.
    std::atomic<bool> _ready{false};
    // The size a size rule rotates at; 0 under a time rule or none.
    std::atomic<Poco::UInt64> _rotationSize{0};
    // Under a size rule: the file's bytes, counted since prepare() or the
    // last tidy() read them (one short of the size while a rotation is due).
    std::atomic<Poco::UInt64> _size{0};
    // The file's creation time when prepare() or tidy() last looked.
    std::atomic<Poco::Timestamp::TimeVal> _created{0};
};

}  // namespace vexa_server
