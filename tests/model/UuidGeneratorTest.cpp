/*
 * Tests the shared UuidGenerator: createRandom must give lower-case version 4 text as checked by
 * isRandomUuidText, and every thread must get the same instance.
 */
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/UuidGenerator.h"
#include "UuidForm.h"

using vexa_server::UuidGenerator;

TEST(UuidGenerator, MakesLowerCaseVersion4Text) {
    // Upper case and a version nibble other than 4 are rejected first, which shows the checker
    // itself fails on bad text.
    EXPECT_FALSE(isRandomUuidText("6C1F0E3A-2B4D-4E5F-8A9B-0C1D2E3F4A5B"));
    EXPECT_FALSE(isRandomUuidText("6c1f0e3a-2b4d-1e5f-8a9b-0c1d2e3f4a5b"));
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = UuidGenerator::instance().createRandom();
        EXPECT_TRUE(isRandomUuidText(uuid)) << uuid;
        // All 200 generated texts must be distinct.
        EXPECT_TRUE(seen.insert(uuid).second) << "repeated " << uuid;
    }
}

TEST(UuidGenerator, ThreadsShareOneInstance) {
    std::vector<UuidGenerator*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            seen[i] = &UuidGenerator::instance();
            seen[i]->createRandom();
        });
    }
    for (auto& t : threads) t.join();
    for (UuidGenerator* g : seen) EXPECT_EQ(&UuidGenerator::instance(), g);
}
