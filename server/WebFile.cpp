/*
 * Opens a file below a web root for serving, and lets the caller send it. The target is joined to
 * the canonical root and canonicalised again, and it is admitted only when it stays inside the
 * root by whole path components. The file is then opened without following a final link and
 * checked to be a regular file. The WebFile keeps the descriptor, plus the size and modification
 * time from one fstat of it. As a result the length the caller announces and the bytes copyTo
 * reads both come from the same open file. mediaType chooses a content type from the requested
 * name's extension, using a fixed table.
 */
#include "server/WebFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>

#include <Poco/Exception.h>

#include "model/Printable.h"

namespace vexa_server {

namespace {

struct MediaType {
    const char* extension;
    const char* type;
};

// Extensions are matched after mediaType lowers the name's extension, so every entry is lowercase.
// The first equal entry wins, and no extension appears twice.
const MediaType kMediaTypes[] = {
    {"html", "text/html"},          {"htm", "text/html"},          {"css", "text/css"},
    {"js", "text/javascript"},      {"mjs", "text/javascript"},    {"json", "application/json"},
    {"map", "application/json"},    {"txt", "text/plain"},         {"png", "image/png"},
    {"jpg", "image/jpeg"},          {"jpeg", "image/jpeg"},        {"gif", "image/gif"},
    {"svg", "image/svg+xml"},       {"ico", "image/x-icon"},       {"woff", "font/woff"},
    {"woff2", "font/woff2"},        {"ttf", "font/ttf"},           {"wasm", "application/wasm"},
};

const char* const kOctetStream = "application/octet-stream";

// The canonical form of path with every symbolic link resolved, or empty
// when some component does not exist or cannot be searched.
std::string canonical(const std::string& path) {
    // With a null buffer, realpath allocates the result itself, and the caller must release it
    // with free.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return std::string();
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Whether path is root or lies below it, compared by whole components, so
// that "/srv/web" does not admit "/srv/web2". Both are canonical.
bool inside(const std::string& root, const std::string& path) {
    // Example: root "/srv/web" and path "/srv/web2/x" share the prefix and differ in length. The
    // byte after the prefix is '2', not '/', so the path is refused. For root "/" the last byte is
    // '/', so every canonical path is inside.
    if (path.compare(0, root.size(), root) != 0) return false;
    if (path.size() == root.size()) return true;
    return root.back() == '/' || path[root.size()] == '/';
}

bool hasControlByte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes below 0x20 and DEL count, so NUL is included. Bytes 0x80 and up, as in UTF-8
        // names, pass.
        return byte < 0x20 || byte == 0x7F;
    });
}

}  // namespace

std::unique_ptr<WebFile> WebFile::open(const std::string& root, const std::string& target) {
    // A NUL byte would end the C string handed to realpath early, so it is refused here along with
    // the other control bytes.
    if (root.empty() || hasControlByte(target)) return nullptr;
    const std::string base = canonical(root);
    if (base.empty()) return nullptr;

    std::string relative = target;
    // After this, "\css\a.css" is treated as "/css/a.css".
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // Because ".." is resolved only after the join, "/../etc/passwd" becomes a path above base and
    // is refused by inside() below.
    const std::string path = canonical(base + relative);
    // The root itself passes this check; being a folder, it fails the
    // regular-file check below.
    if (path.empty() || !inside(base, path)) return nullptr;

    // Non-blocking so that a FIFO does not wait for a writer; no following,
    // so that a link swapped in after the check is not taken.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    // errno is copied at once, since the throws below build strings that may change it.
    if (fd < 0) {
        const int error = errno;
        // ENOENT covers an entry removed after the check. ELOOP is what O_NOFOLLOW gives when the
        // last component has become a link. Both count as nothing to serve.
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) return nullptr;
        if (error == EACCES || error == EPERM) throw Poco::FileAccessDeniedException(quoted(target));
        throw Poco::FileException(quoted(target), std::strerror(error));
    }
    // fstat on the descriptor, not the path, so the type and size checked belong to the object
    // actually opened.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    // Poco::Timestamp counts microseconds, so the nanoseconds are divided by 1000; for example,
    // 123456789 ns adds 123456 µs.
    const Poco::Timestamp modified = Poco::Timestamp::fromEpochTime(info.st_mtim.tv_sec) +
                                     static_cast<Poco::Timestamp::TimeDiff>(info.st_mtim.tv_nsec / 1000);
    // The name comes from the requested target, not from the resolved path. For "/css/site.CSS" it
    // is "site.CSS", so the media type follows what the client asked for even when a link points
    // elsewhere.
    const std::size_t slash = relative.find_last_of('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    return std::unique_ptr<WebFile>(new WebFile(fd, name, static_cast<Poco::UInt64>(info.st_size), modified));
}

WebFile::WebFile(int fd, const std::string& requestedName, Poco::UInt64 size, const Poco::Timestamp& lastModified)
    : _fd(fd), _requestedName(requestedName), _size(size), _lastModified(lastModified) {}

// The object owns the descriptor from open(), and it is closed exactly once, here.
WebFile::~WebFile() { ::close(_fd); }

std::string WebFile::mediaType() const {
    // Only the text after the last dot counts: "bundle.min.js" gives "js", "backup.tar.gz" gives
    // "gz" (not listed), and "file." gives an empty extension. The last two get octet-stream.
    const std::size_t dot = _requestedName.find_last_of('.');
    if (dot == std::string::npos) return kOctetStream;
    std::string extension = _requestedName.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const MediaType& entry : kMediaTypes) {
        if (extension == entry.extension) return entry.type;
    }
    return kOctetStream;
}

void WebFile::copyTo(std::ostream& out) const {
    // A 64 KiB stack buffer, so the file is streamed rather than held in memory.
    char buffer[65536];
    Poco::UInt64 left = _size;
    off_t offset = 0;
    while (left > 0) {
        // Each read asks for the smaller of what is left and the buffer size; a 100000-byte file
        // is read as 65536 then 34464.
        const std::size_t want = static_cast<std::size_t>(std::min<Poco::UInt64>(left, sizeof buffer));
        // pread with an explicit offset leaves the descriptor's own position untouched.
        const ssize_t n = ::pread(_fd, buffer, want, offset);
        // A read interrupted by a signal is retried with the same offset and length.
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 before size() bytes means the file shrank after fstat. Throwing here keeps
        // fewer bytes than the announced length from looking like a complete body.
        if (n <= 0) throw Poco::FileException("Failed to read web resource", _requestedName);
        out.write(buffer, n);
        // A failed stream, for example one whose peer has gone, ends the copy at once.
        if (!out) throw Poco::WriteFileException("Failed to send web resource", _requestedName);
        left -= static_cast<Poco::UInt64>(n);
        offset += n;
    }
}

}  // namespace vexa_server
