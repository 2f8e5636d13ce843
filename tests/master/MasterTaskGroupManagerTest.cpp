// The dispatcher on its own: hand-made groups, a stand-in engine that holds
// its results back, and the results handed in as the engine port would.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Format.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/MasterTaskGroupManager.h"
#include "master/TaskGroup.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/ReadBudget.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/UuidGenerator.h"
#include "tests/master/JobTestSupport.h"
#include "tests/support/Eventually.h"

namespace {

using vexa_server::MasterManager;
using vexa_server::TaskGroupResultList;

// Far above the ids the job manager hands out during a test run.
std::int64_t nextTestGroupId() {
    // The counter is static, so it keeps rising across every test in the process: the first call
    // returns 2^40, the next 2^40 + 1, and so on. A group made earlier therefore always has the
    // lower id.
    static std::int64_t id = std::int64_t(1) << 40;
    return id++;
}

// Builds a one-task group for the given job. The job name is fixed at "hand made" so it matches
// the store entries and the warning text used below.
std::shared_ptr<vexa_server::TaskGroup> makeGroup(const std::string& jobUuid, const std::string& taskName) {
    auto list = std::make_shared<vexa_server::TaskList>(nextTestGroupId(), "hand made", jobUuid, 1, 1, 1, 1, 1, 1, 0, 0);
    list->addTask(std::make_shared<vexa_server::Task>(taskName, jobtest::makeKernel(jobtest::kTypeModule[3], 3, 2, 0),
                                                      1, 1, 1, 1, 1, 1, 0),
                  16);
    return std::make_shared<vexa_server::TaskGroup>(list);
}

// The exact warning the dispatcher logs when a result arrives for a group it does not hold. The
// job name must match the one in makeGroup for the counts to find it.
std::string warningFor(const std::string& jobUuid) {
    return Poco::format("Failed to set task group result. Can not find task group for job name %s job uuid : %s",
                        std::string("hand made"), jobUuid);
}

class MasterTaskGroupDispatch : public ::testing::Test {
protected:
    void SetUp() override {
        jobtest::startMaster();
        jobtest::disableAllEngines();
    }
    // Every test goes through the same singleton manager, so each test removes its job's groups
    // before it ends.
    vexa_server::MasterTaskGroupManager& groups() { return *MasterManager::getInstance()->getTaskGroupManager(); }
};

TEST_F(MasterTaskGroupDispatch, ResultsAttachToTheirSentGroupAndAreCollectedInGroupOrder) {
    jobtest::Engine engine;
    engine.setResults(jobtest::Engine::Results::Hold);
    const std::string uuid = vexa_server::UuidGenerator::instance().createRandom();
    auto& store = *MasterManager::getInstance()->getJobResultManager();
    auto status = store.addJobStatus("hand made", uuid);
    auto result = store.addJobResult("hand made", uuid);

    // With no groups added yet, the job already reports finished.
    EXPECT_TRUE(groups().isJobFinished(uuid));  // a job without groups
    auto first = makeGroup(uuid, "first");
    auto second = makeGroup(uuid, "second");
    groups().addTaskGroup(first);
    groups().addTaskGroup(second);
    std::vector<std::shared_ptr<TaskGroupResultList>> held;
    // Polls at most 400 rounds of 10 ms, about 4 seconds, and stops as soon as both groups'
    // results are held.
    for (int i = 0; i < 400 && held.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (auto& r : engine.takeHeld()) held.push_back(r);
    }
    ASSERT_EQ(2u, held.size());
    EXPECT_EQ(2, first->getState());
    EXPECT_FALSE(groups().isJobFinished(uuid));

    // Marks the log position so the counts below only see warnings logged from here on.
    const std::size_t log = jobtest::dispatcherLog::mark();
    // Group id 2^50 is far past any id nextTestGroupId reaches, so no group matches it and exactly
    // one warning follows.
    auto unknown = std::make_shared<TaskGroupResultList>(std::int64_t(1) << 50, "hand made", uuid);
    jobtest::postResult(unknown, "127.0.0.1");
    EXPECT_EQ(1, jobtest::dispatcherLog::count(log, Poco::Message::PRIO_WARNING, warningFor(uuid)));

    // The later group answers first; collection still follows the group ids.
    jobtest::postResult(held[1], "127.0.0.1");
    // Only the second group has its result, and the first still lacks one, so the job stays
    // unfinished.
    EXPECT_FALSE(groups().isJobFinished(uuid));
    jobtest::postResult(held[0], "127.0.0.1");
    EXPECT_TRUE(groups().isJobFinished(uuid));
    EXPECT_EQ(3, first->getState());
    // A kept result holds no name of its own beside its group's.
    EXPECT_EQ(first->getTaskList()->getSharedJobName().get(), &first->getResult()->getJobName());

    vexa_server::ReadBudget::Hold jobShare;
    // Although the second group answered first, collection returns the results in group-id order:
    // "first", then "second".
    EXPECT_TRUE(groups().collectJobResult(uuid, result, status, jobShare));
    const auto results = result->getTaskResultList()->getTaskResultList();
    ASSERT_EQ(2u, results.size());
    EXPECT_EQ("first", results[0]->getTaskName());
    EXPECT_EQ("second", results[1]->getTaskName());
    EXPECT_EQ(2u, status->getTaskStatusList()->getTaskStatusList().size());

    // Once the groups are removed, the job reads as finished again, like a job that never had
    // groups. A repeated result then only adds a second warning and leaves the collected list at
    // two entries.
    groups().removeJobTaskGroups(uuid);
    EXPECT_TRUE(groups().isJobFinished(uuid));
    jobtest::postResult(held[0], "127.0.0.1");
    EXPECT_EQ(2, jobtest::dispatcherLog::count(log, Poco::Message::PRIO_WARNING, warningFor(uuid)));
    EXPECT_EQ(2u, result->getTaskResultList()->getTaskResultList().size());
}

TEST_F(MasterTaskGroupDispatch, AGroupThatFailedPlacementLeavesItsJobIncompleteWhateverTheStoreHolds) {
    jobtest::Engine engine;
    engine.standIn().setUploadReply(vexa_test::StandInEngine::Reply::Error);
    // No status or result in the store (a client fetched and removed them):
    // the failed placement has nowhere to write its failed entries.
    const std::string uuid = vexa_server::UuidGenerator::instance().createRandom();
    // No status or result is added to the store for this job.
    groups().addTaskGroup(makeGroup(uuid, "only"));
    // The failed upload still ends the group, so the job reaches finished without any result being
    // posted.
    ASSERT_TRUE(vexa_test::eventually([&] { return groups().isJobFinished(uuid); }));

    auto status = std::make_shared<vexa_server::JobStatus>("hand made", uuid);
    auto result = std::make_shared<vexa_server::JobResult>("hand made", uuid);
    vexa_server::ReadBudget::Hold jobShare;
    // Collection reports the failure by returning false, even though the result object itself is
    // left unmarked.
    EXPECT_FALSE(groups().collectJobResult(uuid, result, status, jobShare));
    EXPECT_FALSE(result->hasFailed());  // nothing in it says so: only the collection does
    groups().removeJobTaskGroups(uuid);
}

TEST_F(MasterTaskGroupDispatch, AResultLackingATasksResultOrStatusLeavesItsJobIncomplete) {
    const struct {
        const char* what;
        bool results;
        bool statuses;
    } cases[] = {
        {"without the task's result", false, true},
        {"without the task's status", true, false},
    };
    jobtest::Engine engine;
    engine.setResults(jobtest::Engine::Results::Hold);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string uuid = vexa_server::UuidGenerator::instance().createRandom();
        groups().addTaskGroup(makeGroup(uuid, "only"));
        std::vector<std::shared_ptr<TaskGroupResultList>> held;
        ASSERT_TRUE(vexa_test::eventually([&] {
            held = engine.takeHeld();
            return !held.empty();
        }));
        ASSERT_EQ(1u, held.size());
        // Rebuilds the held list under the same group id and job name, copying only the entries
        // that this case keeps.
        auto lacking = std::make_shared<TaskGroupResultList>(held[0]->getGroupId(), held[0]->getJobName(), uuid);
        if (c.results) lacking->addTaskResult(held[0]->getTaskResultList()[0]);
        if (c.statuses) lacking->addTaskStatus(held[0]->getTaskStatusList()[0]);
        jobtest::postResult(lacking, "127.0.0.1");
        // A result lacking an entry is still taken, so the job counts as finished; only the
        // collection below refuses it.
        ASSERT_TRUE(groups().isJobFinished(uuid));

        auto status = std::make_shared<vexa_server::JobStatus>("hand made", uuid);
        auto result = std::make_shared<vexa_server::JobResult>("hand made", uuid);
        vexa_server::ReadBudget::Hold jobShare;
        EXPECT_FALSE(groups().collectJobResult(uuid, result, status, jobShare));
        groups().removeJobTaskGroups(uuid);
    }
}

}  // namespace
