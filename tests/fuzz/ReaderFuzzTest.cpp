#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <Poco/DirectoryIterator.h>
#include <Poco/Path.h>

#include "fuzz/ReaderFuzz.h"
#include "fuzz/SeedCorpus.h"
#include "tests/support/BareCountReply.h"

using vexa_server::ReaderFuzz;
using vexa_server::SeedCorpus;

namespace {

bool runBytes(const std::string& bytes) {
    return ReaderFuzz::run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

// The seeds are valid forms: each must be read, written and read back the same.
TEST(ReaderFuzz, SeedsAreAcceptedAndRoundTrip) {
    for (const auto& seed : SeedCorpus::make()) {
        SCOPED_TRACE(seed.name);
        bool accepted = false;
        EXPECT_NO_THROW(accepted = runBytes(seed.bytes));
        EXPECT_TRUE(accepted);
    }
}

TEST(ReaderFuzz, EveryReaderHasSeedsInBothOrders) {
    std::set<std::uint8_t> selectors;
    for (const auto& seed : SeedCorpus::make()) selectors.insert(static_cast<std::uint8_t>(seed.bytes.at(0)));
    for (std::size_t i = 0; i < ReaderFuzz::readerCount(); ++i) {
        EXPECT_EQ(1u, selectors.count(ReaderFuzz::selector(i, false))) << ReaderFuzz::readerName(i);
        EXPECT_EQ(1u, selectors.count(ReaderFuzz::selector(i, true))) << ReaderFuzz::readerName(i);
    }
}

// Inputs the fuzzer once failed on; each must now be refused or read cleanly.
TEST(ReaderFuzz, FoundInputsReplayCleanly) {
    const Poco::Path folder(std::string(VEXA_SOURCE_DIR) + "/fuzz/corpus/envelope/");
    int replayed = 0;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (!it->isFile() || it.name().front() == '.') continue;
        SCOPED_TRACE(it.name());
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NO_THROW(runBytes(bytes));
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no inputs found in " << folder.toString();
}

// A reply read outside any request: bare counts that each fit the default
// budget but together exceed it are refused, not allocated.
TEST(ReaderFuzz, ReplyBareCountsAreHeldToOneBudget) {
    std::size_t reply = ReaderFuzz::readerCount();
    for (std::size_t i = 0; i < ReaderFuzz::readerCount(); ++i) {
        if (std::string(ReaderFuzz::readerName(i)) == "Reply") reply = i;
    }
    ASSERT_LT(reply, ReaderFuzz::readerCount());
    // Half the budget, less room for the objects of the reply.
    const int half = static_cast<int>(ReaderFuzz::kReadBudget / 2 - 4096);
    const struct {
        int parameters;
        bool accepted;
    } cases[] = {{2, true}, {3, false}};
    for (const auto& c : cases) {
        for (bool order : {true, false}) {
            const std::string bytes = std::string(1, static_cast<char>(ReaderFuzz::selector(reply, order))) +
                                      vexa_test::BareCountReply::bytes(c.parameters, half, order);
            bool accepted = !c.accepted;
            EXPECT_NO_THROW(accepted = runBytes(bytes));
            EXPECT_EQ(c.accepted, accepted) << c.parameters << " halves of the budget";
        }
    }
}
