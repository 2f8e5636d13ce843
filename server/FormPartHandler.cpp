/*
 * Records one multipart part's content type, names and size, and discards its bytes.
 */
#include "server/FormPartHandler.h"

#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NameValueCollection.h>
#include <Poco/NullStream.h>
#include <Poco/StreamCopier.h>

namespace vexa_server {

FormPartHandler::FormPartHandler() : _length(0) {}

FormPartHandler::~FormPartHandler() = default;

void FormPartHandler::handlePart(const Poco::Net::MessageHeader& header, std::istream& stream) {
    _type = header.get("Content-Type", "(unspecified)");
    if (header.has("Content-Disposition")) {
        std::string disposition;
        Poco::Net::NameValueCollection parameters;
        // splitParameters separates the disposition value from its parameters. A part without
        // Content-Disposition leaves the names from the previous part unchanged.
        Poco::Net::MessageHeader::splitParameters(header["Content-Disposition"], disposition, parameters);
        _name = parameters.get("name", "(unnamed)");
        _fileName = parameters.get("filename", "(unnamed)");
    }
    Poco::NullOutputStream discard;
    // The part is read to its end into a null stream in 8 KiB steps, so its size is counted
    // without keeping the content.
    _length = static_cast<std::int64_t>(Poco::StreamCopier::copyStream64(stream, discard, 8192));
}

}  // namespace vexa_server
