#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include <Poco/Timestamp.h>
#include <Poco/Types.h>

namespace vexa_server {

// A regular file of the web root, opened for reading. The one place where a
// request target becomes a file path: the target is joined, as written, to
// the canonical root, the result is canonicalised (symbolic links, "." and
// ".." resolved), and only a path that lies inside the root by whole path
// components is opened.
//
// Owns its file descriptor. Not thread-safe; made for one request.
class WebFile {
public:
    // The regular file that root followed by target names, or null when there
    // is nothing to serve: an empty root, a target with a NUL or control
    // byte, a path outside the root, no such entry, or an entry that is not a
    // regular file (folders, FIFOs, devices). "\" in target separates folders
    // like "/"; nothing in target is decoded. Throws
    // Poco::FileAccessDeniedException for a file that exists but may not be
    // read, Poco::FileException for any other failure to open it; their
    // texts quote target cut.
    static std::unique_ptr<WebFile> open(const std::string& root, const std::string& target);

    ~WebFile();
    WebFile(const WebFile&) = delete;
    WebFile& operator=(const WebFile&) = delete;

    Poco::UInt64 size() const { return _size; }
    const Poco::Timestamp& lastModified() const { return _lastModified; }

    // The content type for the file name as requested, chosen by its
    // extension; "application/octet-stream" for any other name.
    std::string mediaType() const;

    // Writes exactly size() bytes of the file to out. Throws
    // Poco::FileException when the file cannot be read or ends early.
    void copyTo(std::ostream& out) const;

private:
    WebFile(int fd, const std::string& requestedName, Poco::UInt64 size, const Poco::Timestamp& lastModified);

    const int _fd;
    const std::string _requestedName;
    const Poco::UInt64 _size;
    const Poco::Timestamp _lastModified;
};

}  // namespace vexa_server
