#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/UuidGenerator.h"

using vexa_server::UuidGenerator;

TEST(UuidGenerator, MakesLowerCaseVersion4Text) {
    // Version nibble 4 and the RFC variant (8, 9, a or b) mark a random UUID.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string uuid = UuidGenerator::instance().createRandom();
        EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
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
