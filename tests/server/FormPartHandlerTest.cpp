/*
 * Checks that FormPartHandler, given one multipart part's header and content stream, records the
 * part's content type, field name and file name, and counts every content byte it reads. Three
 * cases cover a full header, a bare disposition with a 20,000-byte body, and no header at all.
 */
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Net/MessageHeader.h>
#include <gtest/gtest.h>

#include "server/FormPartHandler.h"

using vexa_server::FormPartHandler;

TEST(FormPartHandler, NotesThePartAndCountsItsBytes) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> header;
        std::string content;
        std::string type, name, fileName;
    };
    // Without a Content-Type the type reads "(unspecified)"; a disposition with no parameters
    // gives "(unnamed)" for both names.
    const std::vector<Case> cases = {
        {{{"Content-Type", "text/plain"}, {"Content-Disposition", "form-data; name=\"file\"; filename=\"a.ptx\""}},
         "hello",
         "text/plain",
         "file",
         "a.ptx"},
        {{{"Content-Disposition", "form-data"}}, std::string(20000, 'x'), "(unspecified)", "(unnamed)", "(unnamed)"},
        {{}, "", "(unspecified)", "", ""},  // without a disposition the names stay as they were
    };
    for (const Case& c : cases) {
        Poco::Net::MessageHeader header;
        for (const auto& field : c.header) header.set(field.first, field.second);
        std::istringstream content(c.content);
        // A fresh handler for each case, so no count or name carries over.
        FormPartHandler handler;
        handler.handlePart(header, content);
        EXPECT_EQ(static_cast<std::int64_t>(c.content.size()), handler.length());
        EXPECT_EQ(c.type, handler.type());
        EXPECT_EQ(c.name, handler.name());
        EXPECT_EQ(c.fileName, handler.fileName());
    }
}
