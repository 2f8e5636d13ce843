/*
 * Tests how the client port serves files from the folder named by the web.path key: each test puts
 * a ClientRequestHandlerFactory behind a LoopbackServer and sends HTTP requests to it. The fixture
 * builds a web root holding plain files, links that stay inside or lead out, a FIFO, and siblings
 * outside it that hold kOutside. Served files must come back whole with length, media type and
 * modification time. Any target that leaves the root or names no regular file must get a 404 page
 * whose quoted target is escaped and cut. Roots that are empty, missing, a file or not configured
 * must serve nothing.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <Poco/DateTime.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "server/ClientRequestHandlerFactory.h"
#include "server/WebFile.h"
#include "tests/master/LogCapture.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/TempFolder.h"

using namespace vexa_server;

namespace {

// What every file that no request may reach holds.
const std::string kOutside = "bytes from outside the web root";

// The page and the log both open with this text; the quoted target follows it.
const std::string kNotFoundPrefix = "Exception during web resource request process: Can not find file ";

// The caller passes the message already escaped. The tests compare whole bodies, so any change to
// this markup makes every page comparison fail.
std::string errorPage(const std::string& escapedMessage) {
    return "<h4>V-exa request process exception</h4><br/><p>Error: " + escapedMessage + "<p/>";
}

// A web root <tmp>/web beside files that no request may read: <tmp>/secret.txt,
// <tmp>/web2/x and <tmp>/webindex.html all hold kOutside. The client port
// serves it as the program does.
class WebResources : public ::testing::Test {
protected:
    void SetUp() override {
        Poco::File(path("web/sub")).createDirectories();
        Poco::File(path("web2")).createDirectories();
        write("web/index.html", "<html>home</html>");
        write("web/sub/app.js", "let a = 1;");
        write("web/Styles.CSS", "body {}");
        // The length is given so that the leading zero byte is kept; the plain C-string
        // constructor would stop at it and yield an empty string.
        write("web/data.bin", std::string("\0\1\2\3", 4));
        write("web/README", "plain");
        write("secret.txt", kOutside);
        write("web2/x", kOutside);
        write("webindex.html", kOutside);
        // Link targets are relative to the link's own folder: this one stays in web, while
        // "../secret.txt" and "../web2" resolve outside the root. An ASSERT in SetUp ends the test
        // if a link or the FIFO cannot be made.
        ASSERT_EQ(0, ::symlink("index.html", path("web/inner-link.html").c_str()));
        ASSERT_EQ(0, ::symlink("../secret.txt", path("web/outer-link.txt").c_str()));
        ASSERT_EQ(0, ::symlink("../web2", path("web/outer-folder").c_str()));
        ASSERT_EQ(0, ::mkfifo(path("web/fifo").c_str(), 0600));
    }

    std::string path(const std::string& relative) const { return _folder.path() + "/" + relative; }

    void write(const std::string& relative, const std::string& bytes) const {
        // Binary mode writes the bytes unchanged. The stream is a temporary, so it is closed
        // before the next file is written.
        std::ofstream(path(relative), std::ios::binary) << bytes;
    }

    HttpReply get(const std::string& target, const std::string& method = "GET") const {
        return request(_server.port(), method, target);
    }

    // Members are built in declaration order: _folder must exist before _webPath reads its path,
    // and web.path is set before _server is constructed.
    const TempFolder _folder;
    vexa_test::ConfigKey _webPath{"web.path", _folder.path() + "/web"};
    LoopbackServer _server{new ClientRequestHandlerFactory(true)};
};

struct Served {
    std::string target;
    std::string body;
    std::string mediaType;
};

// Content-Length must equal the file size with no Transfer-Encoding, so each file goes out with a
// fixed length, not chunked. Files without a known extension, such as README, fall back to
// application/octet-stream.
TEST_F(WebResources, FilesUnderTheRootAreServedWithLengthAndMediaType) {
    const std::vector<Served> cases = {
        {"/", "<html>home</html>", "text/html"},  // the folder's index page
        {"/index.html", "<html>home</html>", "text/html"},
        {"/sub/app.js", "let a = 1;", "text/javascript"},
        {"/Styles.CSS", "body {}", "text/css"},  // extensions in any case
        {"/data.bin", std::string("\0\1\2\3", 4), "application/octet-stream"},
        {"/README", "plain", "application/octet-stream"},
        {"/inner-link.html", "<html>home</html>", "text/html"},  // a link that stays inside
        {"/sub/../index.html", "<html>home</html>", "text/html"},
        {"/sub\\..\\index.html", "<html>home</html>", "text/html"},  // "\" separates folders too
        {"/./sub//app.js", "let a = 1;", "text/javascript"},
    };
    for (const Served& c : cases) {
        const HttpReply reply = get(c.target);
        ASSERT_EQ(200, reply.status) << c.target << " " << reply.body;
        EXPECT_EQ(c.body, reply.body) << c.target;
        // For example, "let a = 1;" is 10 bytes, so the header must read "10".
        EXPECT_EQ(std::to_string(c.body.size()), reply.header("Content-Length")) << c.target;
        EXPECT_FALSE(reply.has("Transfer-Encoding")) << c.target;
        EXPECT_EQ(c.mediaType, reply.header("Content-Type")) << c.target;
    }
}

TEST_F(WebResources, LastModifiedIsTheFilesModificationTime) {
    // The file gets a fixed moment so the header can be compared as text in HTTP date form, in
    // GMT.
    Poco::File(path("web/index.html")).setLastModified(Poco::DateTime(2023, 1, 2, 3, 4, 5).timestamp());
    const HttpReply reply = get("/index.html");
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("Mon, 02 Jan 2023 03:04:05 GMT", reply.header("Last-Modified"));
}

TEST_F(WebResources, HeadGetsTheHeadersWithoutTheBody) {
    // HEAD is written out by hand. Content-Length still gives the file's 10 bytes, while the body
    // stays empty.
    const HttpReply reply = rawExchange(
        _server.port(), "HEAD /sub/app.js HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(200, reply.status);
    EXPECT_EQ("10", reply.header("Content-Length"));
    EXPECT_EQ("text/javascript", reply.header("Content-Type"));
    EXPECT_TRUE(reply.has("Last-Modified"));
    EXPECT_EQ("", reply.body);
}

TEST_F(WebResources, NothingOutsideTheRootNorAnyNonFileIsServed) {
    const std::vector<std::string> targets = {
        "/../secret.txt",
        "/..%2fsecret.txt",  // never decoded: a literal name
        "/%2e%2e/secret.txt",
        "/..\\secret.txt",
        "/sub/../../secret.txt",
        "/../web2/x",    // a sibling that shares the root's name as a prefix
        "index.html",    // joined without a slash: <tmp>/webindex.html
        "/outer-link.txt",
        "/outer-folder/x",
        "/fifo",  // must not wait for a writer either
        "/sub",
        "/sub/",
        "/missing.html",
        "/index.html?v=1",  // the query is part of the name
        "/index.html/",
    };
    // Each refusal must be the same 404 HTML page and must never carry the outside bytes. This
    // holds whether a target escapes the root, follows a link out, names a folder or FIFO, or
    // names nothing.
    for (const std::string& target : targets) {
        const HttpReply reply = get(target);
        EXPECT_EQ(404, reply.status) << target;
        EXPECT_EQ("text/html", reply.header("Content-Type")) << target;
        EXPECT_EQ(std::string::npos, reply.body.find(kOutside)) << target << " " << reply.body;
        EXPECT_NE(std::string::npos, reply.body.find("Can not find file ")) << target << " " << reply.body;
    }
}

TEST_F(WebResources, ErrorPageNamesTheTargetAndEscapesIt) {
    // The capture is made before the request so the handler's log lines land in it.
    LogCapture log("WebResourceRequestHandler");
    const std::string target = "/<script>alert(\"x\"&'y')</script>";
    const HttpReply reply = get(target);
    EXPECT_EQ(404, reply.status);
    // On the page, < > " & and ' become entities. The log, checked next, quotes the raw target
    // exactly once.
    EXPECT_EQ(errorPage(kNotFoundPrefix + "/&lt;script&gt;alert(&quot;x&quot;&amp;&#39;y&#39;)&lt;/script&gt;"),
              reply.body);
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR, kNotFoundPrefix + target));
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_INFORMATION, " Web Resource Request from client IP : 127.0.0.1"));
}

TEST_F(WebResources, LongTargetIsQuotedCutOnThePageAndInTheLog) {
    struct LongCase {
        std::string target;
        std::string quotedOnPage;  // escaped
        std::string quotedInLog;
    };
    const std::string cut = "...(15000 bytes)";
    // One slash plus 14999 letters makes a 15000-byte target. Only its first 256 bytes are quoted,
    // followed by "...(15000 bytes)".
    const std::string path = "/" + std::string(14999, 'p');
    std::string escapedCut;
    // Cutting comes before escaping: 256 '<' become 256 "&lt;", which is 1024 characters on the
    // page. The count stays 15000, the length of the target as sent.
    for (int i = 0; i < 256; ++i) escapedCut += "&lt;";
    const std::vector<LongCase> cases = {
        {path, path.substr(0, 256) + cut, path.substr(0, 256) + cut},
        // Cut as sent, then escaped: the length is the target's own.
        {std::string(15000, '<'), escapedCut + cut, std::string(256, '<') + cut},
    };
    for (const LongCase& c : cases) {
        LogCapture log("WebResourceRequestHandler");
        const HttpReply reply = get(c.target);
        EXPECT_EQ(404, reply.status);
        EXPECT_EQ(errorPage(kNotFoundPrefix + c.quotedOnPage), reply.body) << reply.body.substr(0, 400);
        EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR, kNotFoundPrefix + c.quotedInLog));
    }
}

TEST_F(WebResources, RootWithoutIndexPageNamesTheIndexPage) {
    // With index.html gone, "/" still maps to the index page, and the message names "/index.html"
    // rather than "/".
    Poco::File(path("web/index.html")).remove();
    const HttpReply reply = get("/");
    EXPECT_EQ(404, reply.status);
    EXPECT_EQ(errorPage(kNotFoundPrefix + "/index.html"), reply.body);
}

TEST_F(WebResources, ControlBytesInTheTargetFindNothing) {
    write("web/a\x01" "b", kOutside);
    // Such a target is no URI: the connection refuses it before any handler
    // sees it.
    const HttpReply reply = get("/a\x01" "b");
    // The 400 comes from the connection's URI parsing, not from the web handler's 404 page.
    EXPECT_EQ(400, reply.status);
    EXPECT_EQ(std::string::npos, reply.body.find(kOutside));
    // Nor does the web root give such a file to any other caller.
    EXPECT_EQ(nullptr, WebFile::open(path("web"), "/a\x01" "b"));
}

struct RootCase {
    std::string webPath;
    std::string message;
};

TEST(WebResourceRoot, UnusableRootsServeNothing) {
    const TempFolder folder;
    // This file gives the third case a regular file to point web.path at. The page must not be
    // served through it.
    std::ofstream(folder.path() + "/index.html") << kOutside;
    const std::vector<RootCase> cases = {
        {"", kNotFoundPrefix + "/index.html"},  // must not fall back to the working folder
        {folder.path() + "/missing", kNotFoundPrefix + "/index.html"},
        {folder.path() + "/index.html", kNotFoundPrefix + "/index.html"},  // a file, not a folder
    };
    for (const RootCase& c : cases) {
        // Each case gets its own key and server, so every case's request meets only its own
        // web.path.
        vexa_test::ConfigKey webPath("web.path", c.webPath);
        LoopbackServer server(new ClientRequestHandlerFactory(true));
        const HttpReply reply = request(server.port(), "GET", "/");
        EXPECT_EQ(404, reply.status) << c.webPath;
        EXPECT_EQ(errorPage(c.message), reply.body) << c.webPath;
    }
}

TEST(WebResourceRoot, MissingWebPathIsAFailureOfEveryRequest) {
    LoopbackServer server(new ClientRequestHandlerFactory(true));
    // With no web.path key set, the failure is the key lookup's "Not found: web.path". It is still
    // sent as a 404 page, not the file-not-found message.
    const HttpReply reply = request(server.port(), "GET", "/index.html");
    EXPECT_EQ(404, reply.status);
    EXPECT_EQ(errorPage("Failed to process web resource request. Not found: web.path"), reply.body);
}

}  // namespace
