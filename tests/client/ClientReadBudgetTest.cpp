// The client build's reply reader pays for what it builds, as the server's
// does: a reply of many tiny items is held to the budget it reads within.
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "model/EntityType.h"
#include "model/JobStatus.h"
#include "model/ReadBudget.h"
#include "model/Response.h"
#include "model/TaskStatus.h"
#include "tests/client/ClientTestUtil.h"

namespace {

// A reply carrying a job status of many task statuses.
std::string statusReply() {
    auto status = std::make_shared<vexa::JobStatus>("job", "uuid");
    for (int i = 0; i < 1000; ++i) status->addTaskStatus(std::make_shared<vexa::TaskStatus>("t", std::to_string(i)));
    vexa::Response reply(vexa::ENTITY_JOB_STATUS, status);
    std::ostringstream out;
    reply.serializeBinary(out, true);
    return out.str();
}

}  // namespace

TEST(ClientReadBudget, ReplyOfTinyItemsIsChargedWhatItBuilds) {
    const std::string body = statusReply();
    const std::uint64_t ample = std::uint64_t(1) << 30;
    std::uint64_t charge = 0;
    {
        vexa::ReadBudget::Scope budget(ample);
        std::istringstream in(body);
        ASSERT_TRUE(vexa::Response::deserializeBinary(in, true)->getEntity());
        charge = ample - vexa::ReadBudget::remaining();
    }
    // Every task status is an object with texts and a list entry.
    EXPECT_GT(charge, 1000 * vexa::ReadBudget::sharedObject<vexa::TaskStatus>());

    vexa::ReadBudget::Scope budget(charge - 1);
    std::istringstream in(body);
    const std::string failure = clienttest::failureOf([&] { vexa::Response::deserializeBinary(in, true); });
    EXPECT_EQ("Failed binary deserialize. Message needs more memory than max.request.size allows", failure);
}
