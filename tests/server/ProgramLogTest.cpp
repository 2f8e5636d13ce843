// The program's log folder under sustained requests: the log rotates by
// size and keeps a bounded number of archives, the oldest removed.

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <gtest/gtest.h>

#include "tests/server/ServerProgram.h"

namespace {

// Sends count GET requests for target over one kept-alive connection; each
// logs its request line and its "has been processed" line.
void requestMany(Poco::UInt16 port, const std::string& target, int count) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    session.setKeepAlive(true);
    for (int i = 0; i < count; ++i) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::ostringstream body;
        Poco::StreamCopier::copyStream(session.receiveResponse(response), body);
        ASSERT_EQ(Poco::Net::HTTPResponse::HTTP_OK, response.getStatus());
    }
}

}  // namespace

// The lines of a log file, in order.
std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// With a small rotation, many times more log than the archives hold, and
// many rotations within each second: the folder keeps the log and the newest
// archives, numbered from 0 as ever, and archives an earlier run left beyond
// the count are removed too.
TEST(ProgramLog, KeepsTheNewestArchivesUnderSustainedRequests) {
    constexpr int kArchives = 3;
    constexpr long kRotationBytes = 4096;
    // Beyond the size that rotates it, a file holds at most its last line.
    constexpr long kLongestLine = 1024;
    ServerProgram program;
    const std::string folder = program.path("logs");
    for (int i = 0; i < 8; ++i) {
        std::ofstream(folder + "/VexaServer.log." + std::to_string(i)) << "left by an earlier run\n";
    }
    program.keys()["log.rotation"] = "4 K";
    program.keys()["log.archives"] = std::to_string(kArchives);
    program.start();

    // About 150 KiB of request lines: dozens of rotations.
    requestMany(program.clientPort(), "/binary/module_list", 800);
    EXPECT_EQ(0, program.stop()) << program.process().output();

    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::set<std::string> archives;
    long bytes = 0;
    for (const std::string& name : names) {
        bytes += static_cast<long>(Poco::File(folder + "/" + name).getSize());
        if (name != "VexaServer.log") archives.insert(name);
    }
    EXPECT_EQ((std::set<std::string>{"VexaServer.log.0", "VexaServer.log.1", "VexaServer.log.2"}), archives);
    EXPECT_LE(bytes, (kArchives + 1) * (kRotationBytes + kLongestLine));
    // Oldest first, each file's lines follow the last of the one before: the
    // archives removed were the oldest. Lines begin with their time.
    std::string previous;
    for (const std::string name : {"VexaServer.log.2", "VexaServer.log.1", "VexaServer.log.0", "VexaServer.log"}) {
        const std::vector<std::string> lines = linesOf(folder + "/" + name);
        ASSERT_FALSE(lines.empty()) << name;
        if (name != "VexaServer.log") {
            EXPECT_NE(std::string::npos, lines.front().find("RequestHandler")) << name << ": " << lines.front();
        }
        EXPECT_LE(previous.substr(0, 23), lines.front().substr(0, 23)) << name;
        previous = lines.back();
    }
}
