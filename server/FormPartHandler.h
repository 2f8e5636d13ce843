#pragma once

#include <cstdint>
#include <string>

#include <Poco/Net/PartHandler.h>

namespace vexa_server {

// Takes one part of a multipart form upload: notes its content type, its
// field and file names and its length, and discards the content. Not
// installed on any route. One object per form; not thread-safe.
class FormPartHandler : public Poco::Net::PartHandler {
public:
    FormPartHandler();
    ~FormPartHandler() override;

    // type: the part's "Content-Type" or "(unspecified)"; name and fileName:
    // the "name" and "filename" parameters of "Content-Disposition", each
    // "(unnamed)" when absent; length: the bytes of content.
    void handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) override;

    // 64-bit: a part may be larger than an int can count.
    std::int64_t length() const { return _length; }
    const std::string& type() const { return _type; }
    const std::string& name() const { return _name; }
    const std::string& fileName() const { return _fileName; }

private:
    std::int64_t _length;
    std::string _type;
    std::string _name;
    std::string _fileName;
};

}  // namespace vexa_server
