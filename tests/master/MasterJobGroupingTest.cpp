// How a job's tasks are cut into task lists, seen where it matters: in the
// task lists that reach the engine.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "master/JobManager.h"
#include "master/MasterJobManager.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/MasterTaskGroupManager.h"
#include "model/Config.h"
#include "model/Job.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/Limits.h"
#include "model/Task.h"
#include "model/TaskList.h"
#include "tests/master/JobTestSupport.h"

namespace {

using vexa_server::TaskList;

// One task to add: its kernel uses kTypeModule[moduleType] with moduleType as its type, ints sizes
// its buffers, and global names the job value it reads, if any.
struct TaskSpec {
    std::string name;
    int moduleType;  // 0 is the sorting-network system module
    int ints;        // elements of "data" and of "out": a need of 8 bytes each
    std::string global;
};

// Globals must be written sorted, since globalNames sorts what the list carries.
struct ListSpec {
    int type;
    std::vector<std::string> tasks;
    std::vector<std::string> globals;
};

// tasksPerDevice and globalMemory go to jobtest::setJobSettings, and concurrentRun goes to the
// job.
struct GroupingCase {
    const char* name;
    int tasksPerDevice;
    long long globalMemory;
    bool concurrentRun;
    std::vector<TaskSpec> tasks;
    std::vector<ListSpec> lists;  // in group id order
};

// Keeps the list's own order, so the expected vectors check task order too.
std::vector<std::string> taskNames(TaskList& list) {
    std::vector<std::string> names;
    for (const auto& task : list.getTaskList()) names.push_back(task->getName());
    return names;
}

// Sorted so the check does not depend on the order getGlobalValues yields.
std::vector<std::string> globalNames(const TaskList& list) {
    std::vector<std::string> names;
    for (const auto& entry : list.getGlobalValues()) names.push_back(entry.first);
    std::sort(names.begin(), names.end());
    return names;
}

// Each test starts from jobtest::startMaster and then jobtest::disableAllEngines.
class MasterJobGrouping : public ::testing::Test {
protected:
    void SetUp() override {
        jobtest::startMaster();
        jobtest::disableAllEngines();
    }
};

TEST_F(MasterJobGrouping, TasksAreCutIntoListsByKindCountAndMemory) {
    // Worked numbers: with 2 per device, five tasks make lists of 2, 2 and 1. In the kind 2 memory
    // row each task needs 400 bytes (50 ints at 8 bytes each), so m1 and m2 total 800; m3 would
    // bring 1200, past the limit of 1000, and opens a new list. In the globals row g4 alone uses
    // gA in the second list.
    const std::vector<GroupingCase> cases = {
        {"two per device",
         2, 1 << 20, false,
         {{"t1", 3, 1, ""}, {"t2", 3, 1, ""}, {"t3", 3, 1, ""}, {"t4", 3, 1, ""}, {"t5", 3, 1, ""}},
         {{0, {"t1", "t2"}, {}}, {0, {"t3", "t4"}, {}}, {0, {"t5"}, {}}}},
        {"one per device",
         1, 1 << 20, false,
         {{"t1", 3, 1, ""}, {"t2", 3, 1, ""}, {"t3", 3, 1, ""}},
         {{0, {"t1"}, {}}, {0, {"t2"}, {}}, {0, {"t3"}, {}}}},
        {"zero per device closes every list at once",
         0, 1 << 20, false,
         {{"t1", 3, 1, ""}, {"t2", 3, 1, ""}},
         {{0, {"t1"}, {}}, {0, {"t2"}, {}}}},
        {"a negative count never closes a list",
         -1, 1 << 20, false,
         {{"t1", 3, 1, ""}, {"t2", 3, 1, ""}, {"t3", 3, 1, ""}},
         {{0, {"t1", "t2", "t3"}, {}}}},
        {"concurrent run puts types 1 and 2 into kind 2, type 3 into kind 0",
         10, 1 << 20, true,
         {{"a1", 1, 1, ""}, {"a2", 2, 1, ""}, {"a3", 3, 1, ""}},
         {{2, {"a1", "a2"}, {}}, {0, {"a3"}, {}}}},
        {"without concurrent run every ordinary type is kind 0",
         10, 1 << 20, false,
         {{"a1", 1, 1, ""}, {"a2", 2, 1, ""}, {"a3", 3, 1, ""}},
         {{0, {"a1", "a2", "a3"}, {}}}},
        {"sortnetwork and type 4 share kind 1",
         10, 1 << 20, false,
         {{"s", 0, 1, ""}, {"v", 4, 1, ""}, {"o", 3, 1, ""}},
         {{1, {"s", "v"}, {}}, {0, {"o"}, {}}}},
        {"kind 2 closes when the memory total would reach the limit",
         10, 1000, true,
         {{"m1", 1, 50, ""}, {"m2", 1, 50, ""}, {"m3", 1, 50, ""}},
         {{2, {"m1", "m2"}, {}}, {2, {"m3"}, {}}}},
        {"kind 0 ignores the memory total",
         10, 1000, false,
         {{"m1", 1, 50, ""}, {"m2", 1, 50, ""}, {"m3", 1, 50, ""}},
         {{0, {"m1", "m2", "m3"}, {}}}},
        {"each list carries the global values its tasks use",
         2, 1 << 20, false,
         {{"g1", 3, 1, "gA"}, {"g2", 3, 1, "gB"}, {"g3", 3, 1, ""}, {"g4", 3, 1, "gA"}, {"g5", 3, 1, ""}},
         {{0, {"g1", "g2"}, {"gA", "gB"}}, {0, {"g3", "g4"}, {"gA"}}, {0, {"g5"}, {}}}},
    };

    // Each row is its own job with a fresh jobtest::Engine, and SCOPED_TRACE names the row in any
    // failure.
    for (const GroupingCase& c : cases) {
        SCOPED_TRACE(c.name);
        jobtest::Engine engine;
        // Set before submit, since the JobManager constructor reads these settings, as the
        // missing-setting test shows.
        jobtest::setJobSettings(c.tasksPerDevice, c.globalMemory);
        auto job = jobtest::makeJob(c.name);
        job->setConcurrentRun(c.concurrentRun);
        // Both globals go into every job, so the globals row checks that a list carries only those
        // its own tasks use.
        for (const char* global : {"gA", "gB"}) {
            job->addGlobalValue(jobtest::intArray(global, {1, 2}));
        }
        for (const TaskSpec& t : c.tasks) {
            jobtest::addTask(*job, t.name,
                             jobtest::makeKernel(jobtest::kTypeModule[t.moduleType], t.moduleType, t.ints, 0, t.global));
        }
        auto jobManager = jobtest::submit(job);
        ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
        // On a mismatch the job's execution error is printed with the failure.
        EXPECT_EQ(2, jobManager->getStatus()) << jobManager->getJobStatus()->getExecutionError();

        // Lists of different kinds are queued at the flush, so they may
        // reach the engine in either order: compare them by group id.
        auto lists = engine.uploads();
        std::sort(lists.begin(), lists.end(),
                  [](const auto& a, const auto& b) { return a->getGroupId() < b->getGroupId(); });
        // A wrong count ends this row here, because the loop below indexes both vectors.
        ASSERT_EQ(c.lists.size(), lists.size());
        for (std::size_t i = 0; i < lists.size(); ++i) {
            SCOPED_TRACE("list " + std::to_string(i));
            // Group ids of one job must be consecutive: if the first sorted list has id 7, the
            // next two must be 8 and 9.
            EXPECT_EQ(lists[0]->getGroupId() + static_cast<std::int64_t>(i), lists[i]->getGroupId());
            EXPECT_EQ(job->getUuid(), lists[i]->getJobUuid());
            EXPECT_EQ(c.lists[i].type, lists[i]->getType());
            EXPECT_EQ(c.lists[i].tasks, taskNames(*lists[i]));
            EXPECT_EQ(c.lists[i].globals, globalNames(*lists[i]));
        }
    }
}

// The memory check is inclusive: a limit equal to the need runs the job, and one byte less fails
// it.
TEST_F(MasterJobGrouping, ANeedEqualToTheLimitPassesAndOneByteMoreFails) {
    jobtest::Engine engine;
    // "data" and "out" of 50 ints each: 400 bytes, plus a global value of 2 ints.
    const long long need = 408;
    // The limit is first the need and then one byte less.
    for (long long limit : {need, need - 1}) {
        SCOPED_TRACE(limit);
        jobtest::setJobSettings(10, limit);
        auto job = jobtest::makeJob("memory");
        job->addGlobalValue(jobtest::intArray("gA", {1, 2}));
        // One type 3 task with 50-int buffers reading gA, so its need is exactly 408.
        jobtest::addTask(*job, "big", jobtest::makeKernel(jobtest::kTypeModule[3], 3, 50, 0, "gA"));
        auto jobManager = jobtest::submit(job);
        ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
        if (limit == need) {
            EXPECT_EQ(2, jobManager->getStatus()) << jobManager->getJobStatus()->getExecutionError();
        } else {
            EXPECT_EQ(3, jobManager->getStatus());
            EXPECT_EQ("Failed run job id: " + job->getUuid() + " job name: memory error: Memory required to run task: "
                      "big more then allowed global memory size",
                      jobManager->getJobStatus()->getExecutionError());
        }
    }
    // The engine outlives both runs, so its one upload comes from the 408 run and the failing run
    // queued nothing.
    EXPECT_EQ(1u, engine.uploads().size());
}

TEST_F(MasterJobGrouping, AMissingModuleFailsTheJobBeforeAnyGroupIsQueued) {
    jobtest::Engine engine;
    jobtest::setJobSettings(10, 1 << 20);
    auto job = jobtest::makeJob("missing");
    jobtest::addTask(*job, "ok", jobtest::makeKernel(jobtest::kTypeModule[3], 3, 1, 0));
    // Version 9.9 is the one the expected error reports as not found, while the first task's
    // module is found.
    auto kernel = std::make_shared<vexa_server::Kernel>("k", jobtest::kTypeModule[3], "9.9", 3, "");
    jobtest::addTask(*job, "absent", kernel);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    EXPECT_EQ(3, jobManager->getStatus());
    EXPECT_EQ("Failed run job id: " + job->getUuid() + " job name: missing error: Failed  to find module: " +
                  jobtest::kTypeModule[3] + " module version: 9.9 module type: 3",
              jobManager->getJobStatus()->getExecutionError());
    // Not even the task whose module was found reaches the engine.
    EXPECT_TRUE(engine.uploads().empty());
}

TEST_F(MasterJobGrouping, TheFailureOfALongNamedJobQuotesItsNamesCut) {
    jobtest::Engine engine;
    jobtest::setJobSettings(10, 1 << 20);
    // Expected cut form: kQuotedText copies of the character, then the full length, so 1000 'j'
    // becomes that prefix followed by "...(1000 bytes)".
    const auto cut = [](char c, std::size_t length) {
        return std::string(vexa_server::Limits::kQuotedText, c) + "...(" + std::to_string(length) + " bytes)";
    };
    // Job name, module name and version are 1000, 2000 and 300 bytes, and the error cuts each one
    // separately.
    auto job = jobtest::makeJob(std::string(1000, 'j'));
    jobtest::addTask(*job, "absent",
                     std::make_shared<vexa_server::Kernel>("k", std::string(2000, 'm'), std::string(300, 'v'), 3, ""));
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    EXPECT_EQ("Failed run job id: " + job->getUuid() + " job name: " + cut('j', 1000) +
                  " error: Failed  to find module: " + cut('m', 2000) + " module version: " + cut('v', 300) +
                  " module type: 3",
              jobManager->getJobStatus()->getExecutionError());
    // The job keeps its whole name, once for the job and its status.
    EXPECT_EQ(std::string(1000, 'j'), jobManager->getJobStatus()->getJobName());
    EXPECT_EQ(&job->getJobName(), &jobManager->getJobStatus()->getJobName());
}

}  // namespace

namespace {

// Either setting missing makes the JobManager constructor throw and leaves no status or result for
// the uuid.
TEST_F(MasterJobGrouping, AMissingSettingFailsTheJobManagerAndRegistersNothing) {
    auto& master = *vexa_server::MasterManager::getInstance();
    for (const char* key : {"task.per.device", "globalmemory.per.device"}) {
        SCOPED_TRACE(key);
        // Both keys are set again first, so each pass lacks only the key it removes.
        jobtest::setJobSettings(2, 1 << 20);
        vexa_server::Config::fallback().remove(key);
        auto job = jobtest::makeJob("unset");
        jobtest::addTask(*job, "t", jobtest::makeKernel(jobtest::kTypeModule[3], 3, 1, 0));
        // The job is never submitted; building the JobManager alone throws.
        EXPECT_THROW(vexa_server::JobManager manager(job), Poco::NotFoundException);
        EXPECT_FALSE(master.getJobResultManager()->getJobStatus(job->getUuid()));
        EXPECT_FALSE(master.getJobResultManager()->getJobResult(job->getUuid()));
    }
    // Config::fallback is shared with later tests, so both settings are put back.
    jobtest::setJobSettings(2, 1 << 20);
}

TEST_F(MasterJobGrouping, AJobManagerCanBeLookedUpAndRemoved) {
    auto job = jobtest::makeJob("kept");
    job->setMaxRunTime(3600);
    jobtest::addTask(*job, "t", jobtest::makeKernel(jobtest::kTypeModule[3], 3, 1, 0));
    auto jobManager = jobtest::submit(job);
    vexa_server::MasterJobManager& jobs = *vexa_server::MasterManager::getInstance()->getJobManager();
    // Lookup returns the very shared pointer submit gave back.
    EXPECT_EQ(jobManager, jobs.getJobManager(job->getUuid()));
    jobs.removeJobManager(job->getUuid());
    EXPECT_FALSE(jobs.getJobManager(job->getUuid()));
    jobs.removeJobManager(job->getUuid());  // unknown now: ignored
    // Its groups wait for an engine that never comes; do not leave them to later tests.
    vexa_server::MasterManager::getInstance()->getTaskGroupManager()->removeJobTaskGroups(job->getUuid());
}

}  // namespace
