// The log file channel keeps the newest archives under every form of
// rotation rule, seeing each rotation without looking at the file per line.
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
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

// Lines of many threads at once, across many rotations: each line is in the
// log or its archives whole and once while the archives hold them all, and
// the folder ends with no more archives than the count when they do not.
TEST(LogFileChannel, LinesOfManyThreadsAreWholeAndOnceAndTheArchivesStayBounded) {
    constexpr int kThreads = 8;
    constexpr int kLines = 2000;
    constexpr Poco::UInt64 kRotation = 16 * 1024;
    const struct {
        int archives;
        bool allKept;
    } cases[] = {{1000, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archives);
        TempFolder folder;
        Poco::AutoPtr<vexa_server::LogFileChannel> channel(
            new vexa_server::LogFileChannel(folder.path() + "/test.log", c.archives));
        channel->setProperty("rotation", "16 K");
        channel->open();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&channel, t] {
                for (int i = 0; i < kLines; ++i) {
                    channel->log(Poco::Message("test", "t" + std::to_string(t) + " l" + std::to_string(i) + " " +
                                                           std::string(80, 'x'),
                                               Poco::Message::PRIO_INFORMATION));
                }
            });
        }
        for (auto& thread : threads) thread.join();
        channel->close();

        const std::set<std::string> archives = archivesIn(folder.path());
        if (!c.allKept) {
            EXPECT_EQ((std::set<std::string>{"test.log.0", "test.log.1"}), archives);
            continue;
        }
        std::map<std::string, int> seen;
        for (const std::string& name : archives) {
            const Poco::UInt64 bytes = Poco::File(folder.path() + "/" + name).getSize();
            EXPECT_GE(bytes, kRotation) << name;
            EXPECT_LT(bytes, kRotation + 200) << name;
        }
        std::set<std::string> files = archives;
        files.insert("test.log");
        for (const std::string& name : files) {
            std::ifstream in(folder.path() + "/" + name);
            for (std::string text; std::getline(in, text);) ++seen[text];
        }
        EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), seen.size());
        for (int t = 0; t < kThreads; ++t) {
            for (int i = 0; i < kLines; ++i) {
                const std::string text = "t" + std::to_string(t) + " l" + std::to_string(i) + " " + std::string(80, 'x');
                ASSERT_EQ(1, seen[text]) << text;
            }
        }
    }
}
