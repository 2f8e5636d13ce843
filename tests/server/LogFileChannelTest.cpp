// The log file channel keeps the newest archives under every form of
// rotation rule, seeing each rotation without looking at the file per line.
#include <set>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Message.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include "server/LogFileChannel.h"
#include "tests/support/TempFolder.h"

namespace {

std::set<std::string> archivesIn(const std::string& folder) {
    std::vector<std::string> names;
    Poco::File(folder).list(names);
    std::set<std::string> archives;
    for (const std::string& name : names) {
        if (name != "test.log") archives.insert(name);
    }
    return archives;
}

// About a hundred bytes.
Poco::Message line(int i) {
    return Poco::Message("test", "line " + std::to_string(i) + std::string(90, 'x'), Poco::Message::PRIO_INFORMATION);
}

}  // namespace

TEST(LogFileChannel, EachSizeRuleKeepsTheNewestArchivesAndNoMore) {
    const struct {
        const char* rule;
        Poco::UInt64 size;
    } cases[] = {
        {"2 K", 2048},
        {"1500", 1500},
        {"  3K", 3072},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        TempFolder folder;
        Poco::AutoPtr<vexa_server::LogFileChannel> channel(
            new vexa_server::LogFileChannel(folder.path() + "/test.log", 2));
        channel->setProperty("rotation", c.rule);
        channel->open();
        // Dozens of rotations; after each line the folder holds at most the
        // two newest archives.
        for (int i = 0; i < 1000; ++i) {
            channel->log(line(i));
            ASSERT_LE(archivesIn(folder.path()).size(), 2u) << "after line " << i;
        }
        channel->close();
        EXPECT_EQ((std::set<std::string>{"test.log.0", "test.log.1"}), archivesIn(folder.path()));
        // Each archive rotated where the file channel rotates: at the size.
        for (const char* archive : {"/test.log.0", "/test.log.1"}) {
            const Poco::UInt64 bytes = Poco::File(folder.path() + archive).getSize();
            EXPECT_GE(bytes, c.size) << archive;
            EXPECT_LT(bytes, c.size + 200) << archive;
        }
    }
}

TEST(LogFileChannel, ATimeRuleKeepsTheNewestArchivesAndNoMore) {
    TempFolder folder;
    Poco::AutoPtr<vexa_server::LogFileChannel> channel(
        new vexa_server::LogFileChannel(folder.path() + "/test.log", 1));
    channel->setProperty("rotation", "1 seconds");
    channel->open();
    // Lines for a little over three seconds: two rotations at least.
    for (int i = 0; i < 65; ++i) {
        channel->log(line(i));
        Poco::Thread::sleep(50);
    }
    channel->close();
    EXPECT_EQ((std::set<std::string>{"test.log.0"}), archivesIn(folder.path()));
}
