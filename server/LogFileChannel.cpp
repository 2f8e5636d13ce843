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

LogFileChannel::Lock::Lock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    const int failed = pthread_rwlock_init(&_lock, &attributes);
    pthread_rwlockattr_destroy(&attributes);
    if (failed != 0) throw Poco::SystemException("Cannot create the log's lock");
}

LogFileChannel::Lock::~Lock() { pthread_rwlock_destroy(&_lock); }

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

enum class Share { SHARED, ALONE };

// Holds the channel's lock, shared or alone, for its life.
class Hold {
public:
    Hold(pthread_rwlock_t* lock, Share share) : _lock(lock) {
        if (share == Share::SHARED) {
            pthread_rwlock_rdlock(_lock);
        } else {
            pthread_rwlock_wrlock(_lock);
        }
    }
    ~Hold() { pthread_rwlock_unlock(_lock); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_rwlock_t* const _lock;
};

}  // namespace

void LogFileChannel::setProperty(const std::string& name, const std::string& value) {
    // The file channel refuses a rule it cannot read before it is taken here.
    Poco::FileChannel::setProperty(name, value);
    if (name == PROP_ROTATION) _rotationSize = rotationSize(value);
}

void LogFileChannel::close() {
    Hold alone(_lock.get(), Share::ALONE);
    Poco::FileChannel::close();
    _ready = false;
}

void LogFileChannel::log(const Poco::Message& message) {
    if (!_ready) prepare();
    const Poco::UInt64 rotation = _rotationSize;
    bool rotated = false;
    {
        Hold shared(_lock.get(), Share::SHARED);
        Poco::FileChannel::log(message);
        if (rotation > 0) {
            // Each line is its text and a line end; counted before the hold
            // ends, so that tidy() finds every written line counted. Only
            // the line whose count reaches the size goes on to tidy().
            const Poco::UInt64 bytes = message.getText().size() + 1;
            const Poco::UInt64 before = _size.fetch_add(bytes);
            rotated = before < rotation && before + bytes >= rotation;
        } else {
            // Only the first line to see the new creation time.
            const Poco::Timestamp::TimeVal created = creationDate().epochMicroseconds();
            Poco::Timestamp::TimeVal known = _created;
            rotated = created != known && _created.compare_exchange_strong(known, created);
        }
    }
    if (rotated) tidy();
}

void LogFileChannel::prepare() {
    Hold alone(_lock.get(), Share::ALONE);
    if (_ready) return;
    Poco::FileChannel::open();
    arm(size());
    _created = creationDate().epochMicroseconds();
    removeOldArchives();
    _ready = true;
}

void LogFileChannel::tidy() {
    Hold alone(_lock.get(), Share::ALONE);
    // No line is being written: the file and its archives stand still.
    if (_rotationSize == 0) {
        removeOldArchives();
        return;
    }
    const Poco::UInt64 bytes = size();
    if (bytes < _rotationSize) removeOldArchives();
    arm(bytes);
}

void LogFileChannel::arm(Poco::UInt64 bytes) {
    // A file at or past the size rotates at the next line written, which is
    // then the first to count after this: one byte short, its count reaches
    // the size and it comes to tidy() again.
    const Poco::UInt64 rotation = _rotationSize;
    _size = rotation > 0 && bytes >= rotation ? rotation - 1 : bytes;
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
