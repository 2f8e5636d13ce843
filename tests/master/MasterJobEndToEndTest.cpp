// Jobs from MasterJobManager::addJobManager to their end, through the
// dispatcher and stand-in engines over loopback HTTP.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Format.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "master/JobManager.h"
#include "master/MasterEngine.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/MasterMonitor.h"
#include "master/MasterTaskGroupManager.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "tests/master/JobTestSupport.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/Eventually.h"

namespace {

using vexa_server::MasterManager;
using vexa_server::TaskGroupResultList;

// Text that a failed upload gives, both in the dispatcher's error line and in each task's error;
// the tests build their expected messages around it.
const char* const kUploadFailure = "Error to upload task group to engine";

// The master's task group manager, asked whether all of a job's groups are done.
vexa_server::MasterTaskGroupManager& dispatcher() { return *MasterManager::getInstance()->getTaskGroupManager(); }

// The job result the master stored under that uuid.
std::shared_ptr<vexa_server::JobResult> storedResult(const std::string& uuid) {
    return MasterManager::getInstance()->getJobResultManager()->getJobResult(uuid);
}

// The error a failed job carries, built from its uuid, its name and the reason, compared word for
// word by the tests.
std::string jobError(const vexa_server::Job& job, const std::string& error) {
    return "Failed run job id: " + job.getUuid() + " job name: " + job.getJobName() + " error: " + error;
}

// Warning the dispatcher logs when a posted result names a job for which it holds no group; the
// tests expect it for late results and for results from the wrong address.
std::string resultWarning(const vexa_server::Job& job) {
    return Poco::format("Failed to set task group result. Can not find task group for job name %s job uuid : %s",
                        job.getJobName(), job.getUuid());
}

// A job of tasks t0..t(n-1), task i with "data" = {10i, 10i+1, 10i+2}.
std::shared_ptr<vexa_server::Job> numberedJob(const std::string& name, int tasks) {
    auto job = jobtest::makeJob(name);
    for (int i = 0; i < tasks; ++i) {
        // makeKernel gets 10i as its first value, so task 2 starts at 20; expectOutputs rebuilds
        // the inputs from the same base.
        jobtest::addTask(*job, "t" + std::to_string(i), jobtest::makeKernel(jobtest::kTypeModule[3], 3, 3, 10 * i));
    }
    return job;
}

// Every task's result is there, in task order, with the engine's real output.
void expectOutputs(vexa_server::Job& job, vexa_server::JobResult& result) {
    const auto& tasks = job.getTaskList();
    const auto results = result.getTaskResultList()->getTaskResultList();
    ASSERT_EQ(tasks.size(), results.size());
    // Results must match tasks by position, not just by name, and each must have status 2.
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        SCOPED_TRACE(tasks[i]->getName());
        EXPECT_EQ(tasks[i]->getName(), results[i]->getTaskName());
        EXPECT_EQ(2, results[i]->getExecutionStatus());
        // Inputs of task i start at 10i: task 1 gets {10, 11, 12}, and its output must equal
        // expectedOutput of those three values.
        const int first = 10 * static_cast<int>(i);
        EXPECT_EQ(jobtest::expectedOutput({first, first + 1, first + 2}), jobtest::outputOf(*results[i]));
    }
}

// Points the monitor's rotation at the engine with that port, so the next
// placement goes there first; available is the number of available engines.
void rotateTo(int port, int available) {
    vexa_server::MasterMonitor& monitor = *MasterManager::getInstance()->getMasterMonitor();
    // Turns the shared cursor until it hands out the wanted engine, at most 1000 turns; the ASSERT
    // fails the test if no engine is available.
    for (int i = 0; i < 1000; ++i) {
        auto engine = monitor.getNextAvailableEngine();
        ASSERT_TRUE(engine);
        // With available at 2, one further call after the break hands out the other engine, so the
        // next placement lands on port again.
        if (engine->getPort() == port) break;
    }
    // The cursor is past it now: one turn through the others brings it back.
    for (int i = 1; i < available; ++i) monitor.getNextAvailableEngine();
}

// Two engines, the next placement going to the first, which answers every
// task list upload with reply.
struct FirstEngineReplying {
    // Both engines are members, so they are already running before this body sets the reply and
    // turns the rotation across exactly 2 engines.
    explicit FirstEngineReplying(vexa_test::StandInEngine::Reply reply) {
        first.standIn().setUploadReply(reply);
        rotateTo(first.port(), 2);
    }
    jobtest::Engine first;
    jobtest::Engine second;
};

class MasterJobEndToEnd : public ::testing::Test {
protected:
    // Disables engines before the test makes its own, so placements can only reach the engines
    // each test creates.
    void SetUp() override {
        jobtest::startMaster();
        jobtest::disableAllEngines();
        jobtest::setJobSettings(2, 1 << 20);
    }
};

// Five tasks reach the engine in 3 uploads, every task status records the loopback address of the
// engine, and the job's groups must all be finished.
TEST_F(MasterJobEndToEnd, AllGroupsAnsweredGiveSuccessWithEveryTasksOutput) {
    jobtest::Engine engine;
    auto job = numberedJob("all answered", 5);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    ASSERT_EQ(2, jobManager->getStatus()) << jobManager->getJobStatus()->getExecutionError();

    auto status = jobManager->getJobStatus();
    EXPECT_EQ("", status->getExecutionError());
    EXPECT_FALSE(status->getStartTimestamp().empty());
    EXPECT_FALSE(status->getEndTimestamp().empty());
    const auto statuses = status->getTaskStatusList()->getTaskStatusList();
    ASSERT_EQ(5u, statuses.size());
    for (const auto& taskStatus : statuses) EXPECT_EQ("127.0.0.1", taskStatus->getIpAddress());

    auto result = storedResult(job->getUuid());
    ASSERT_TRUE(result);
    EXPECT_EQ(2, result->getExecutionStatus());
    expectOutputs(*job, *result);
    EXPECT_EQ(3u, engine.uploads().size());
    EXPECT_TRUE(dispatcher().isJobFinished(job->getUuid()));
}

// The group fails after three uploads to the one refusing engine; the first error line names the
// group id taken from the first upload the engine saw.
TEST_F(MasterJobEndToEnd, AnEngineRefusingEveryUploadFailsTheGroupAfterThreeAttempts) {
    jobtest::Engine engine;
    engine.standIn().setUploadReply(vexa_test::StandInEngine::Reply::Error);
    const std::size_t log = jobtest::dispatcherLog::mark();
    auto job = numberedJob("refused", 2);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));

    EXPECT_EQ(3, jobManager->getStatus());
    EXPECT_EQ(jobError(*job, "Some tasks execution is failed"), jobManager->getJobStatus()->getExecutionError());
    const auto uploads = engine.uploads();
    ASSERT_EQ(3u, uploads.size());
    EXPECT_EQ(Poco::format("Failed to run task group. Job name: refused uuid: %s group id: %.0f. %s", job->getUuid(),
                           static_cast<double>(uploads[0]->getGroupId()), std::string(kUploadFailure)),
              jobtest::dispatcherLog::first(log, Poco::Message::PRIO_ERROR));

    // Every task is listed as failed, in the status and in the result.
    auto result = storedResult(job->getUuid());
    ASSERT_TRUE(result);
    const auto results = result->getTaskResultList()->getTaskResultList();
    const auto statuses = jobManager->getJobStatus()->getTaskStatusList()->getTaskStatusList();
    ASSERT_EQ(2u, results.size());
    ASSERT_EQ(2u, statuses.size());
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& task = job->getTaskList()[i];
        // Each task's error is built from its own uuid and name plus the upload failure text, and
        // both status and result must carry that same text.
        const std::string text = "Task id: " + task->getUuid() + " name: " + task->getName() +
                                 " Failed to run task group Error: " + kUploadFailure;
        EXPECT_EQ(3, results[i]->getExecutionStatus());
        EXPECT_EQ(text, results[i]->getExecutionError());
        EXPECT_EQ(3, statuses[i]->getExecutionStatus());
        EXPECT_EQ(text, statuses[i]->getExecutionError());
    }
}

// The first engine refuses, and the retry goes to the second, which succeeds, so each engine sees
// exactly one upload.
TEST_F(MasterJobEndToEnd, ARefusedUploadIsRetriedOnTheNextEngine) {
    FirstEngineReplying engines(vexa_test::StandInEngine::Reply::Error);
    auto job = numberedJob("retried", 2);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));

    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, jobManager->getStatus())
        << jobManager->getJobStatus()->getExecutionError();
    EXPECT_EQ(1u, engines.first.uploads().size());
    EXPECT_EQ(1u, engines.second.uploads().size());
}

TEST_F(MasterJobEndToEnd, AnUploadThatHangsHoldsUpNoPlacementOnAnotherEngine) {
    FirstEngineReplying engines(vexa_test::StandInEngine::Reply::Hang);
    auto stuck = numberedJob("stuck", 1);
    auto stuckManager = jobtest::submit(stuck);
    ASSERT_TRUE(engines.first.standIn().waitForRequests(2, 10000));  // device query, then the group

    // A heartbeat check, as the monitor thread makes one, while the upload
    // hangs; then the rotation points at the hanging engine again.
    vexa_server::MasterMonitor& monitor = *MasterManager::getInstance()->getMasterMonitor();
    monitor.checkEngines();
    ASSERT_EQ(engines.second.port(), monitor.getNextAvailableEngine()->getPort());

    // The second job must end well while the first upload still hangs: the stuck job stays below
    // EXECUTION_SUCCESS, and the busy engine receives no further upload.
    auto other = numberedJob("other", 1);
    auto otherManager = jobtest::submit(other);
    ASSERT_TRUE(jobtest::waitForEnd(*otherManager));
    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, otherManager->getStatus())
        << otherManager->getJobStatus()->getExecutionError();
    EXPECT_LT(stuckManager->getStatus(), vexa_server::EXECUTION_SUCCESS) << "the hanging upload has not ended yet";
    EXPECT_EQ(1u, engines.first.uploads().size()) << "the new group went to the busy engine";

    // The hung upload fails; the next attempt goes to the other engine.
    engines.first.standIn().releaseHung();
    ASSERT_TRUE(jobtest::waitForEnd(*stuckManager));
    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, stuckManager->getStatus())
        << stuckManager->getJobStatus()->getExecutionError();
    // The second engine has now taken two uploads: the other job's group and the stuck group's
    // retry.
    EXPECT_EQ(2u, engines.second.uploads().size());
}

// No engine is enabled, so no placement can succeed; the 1 s max run time ends the job, and the
// dispatcher must warn at least once about disabled engines.
TEST_F(MasterJobEndToEnd, WithoutEnginesTheJobFailsByItsLimitAndLeavesNoGroup) {
    const std::size_t log = jobtest::dispatcherLog::mark();
    auto job = numberedJob("no engine", 3);
    job->setMaxRunTime(1);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));

    EXPECT_EQ(3, jobManager->getStatus());
    EXPECT_EQ(jobError(*job, "Job execution time exceed max run time"), jobManager->getJobStatus()->getExecutionError());
    EXPECT_TRUE(dispatcher().isJobFinished(job->getUuid()));
    EXPECT_GE(jobtest::dispatcherLog::count(log, Poco::Message::PRIO_WARNING,
                        "Task group process failed. All system engines have been disabled. Restart system engines"),
              1);
}

TEST_F(MasterJobEndToEnd, ALateResultAfterTheJobEndedIsDroppedWithAWarning) {
    jobtest::Engine engine;
    // Hold keeps the engine's result rather than posting it, so the test can deliver it after the
    // 1 s limit has ended the job.
    engine.setResults(jobtest::Engine::Results::Hold);
    auto job = numberedJob("late", 1);
    job->setMaxRunTime(1);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    ASSERT_EQ(3, jobManager->getStatus());
    EXPECT_EQ(jobError(*job, "Job execution time exceed max run time"), jobManager->getJobStatus()->getExecutionError());

    engine.drain();
    auto held = engine.takeHeld();
    ASSERT_EQ(1u, held.size());
    const std::size_t log = jobtest::dispatcherLog::mark();
    // Posting it now only logs the warning, exactly once: the job keeps its failed status and
    // gains no task statuses.
    jobtest::postResult(held[0], "127.0.0.1");
    EXPECT_EQ(1, jobtest::dispatcherLog::count(log, Poco::Message::PRIO_WARNING, resultWarning(*job)));
    EXPECT_EQ(3, jobManager->getStatus());
    EXPECT_TRUE(jobManager->getJobStatus()->getTaskStatusList()->getTaskStatusList().empty());
}

// The job's only engine holds its upload until the job has ended by its
// limit; the placement then fails, after the end was published.
TEST_F(MasterJobEndToEnd, AJobEndedByItsLimitIsNotChangedByItsPlacementFailingLater) {
    jobtest::Engine engine;
    engine.standIn().setUploadReply(vexa_test::StandInEngine::Reply::Hang);
    const std::size_t log = jobtest::dispatcherLog::mark();
    auto job = numberedJob("placed too late", 2);
    job->setMaxRunTime(1);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    ASSERT_EQ(vexa_server::EXECUTION_FAILED, jobManager->getStatus());
    const std::string ended = jobError(*job, "Job execution time exceed max run time");
    ASSERT_EQ(ended, jobManager->getJobStatus()->getExecutionError());
    const auto uploads = engine.uploads();
    ASSERT_FALSE(uploads.empty()) << "the group was not on its way to the engine when the job ended";

    // Later uploads of the group fail at once, and so does its placement.
    engine.standIn().releaseHung();
    // The group id comes from the upload the engine recorded, formatted as the dispatcher logs it.
    const std::string placementFailed =
        Poco::format("Failed to run task group. Job name: placed too late uuid: %s group id: %.0f. %s",
                     job->getUuid(), static_cast<double>(uploads[0]->getGroupId()), std::string(kUploadFailure));
    // The test polls until the placement failure has been logged exactly once, since it is written
    // some time after releaseHung.
    ASSERT_TRUE(vexa_test::eventually(
        [&] { return jobtest::dispatcherLog::count(log, Poco::Message::PRIO_ERROR, placementFailed) == 1; }));

    // Neither the status nor the stored result may change: the same failed state and error, and no
    // task entries from the failed placement.
    auto status = jobManager->getJobStatus();
    EXPECT_EQ(vexa_server::EXECUTION_FAILED, status->getExecutionStatus());
    EXPECT_EQ(ended, status->getExecutionError());
    EXPECT_TRUE(status->getTaskStatusList()->getTaskStatusList().empty());
    auto result = storedResult(job->getUuid());
    ASSERT_TRUE(result);
    EXPECT_EQ(vexa_server::EXECUTION_FAILED, result->getExecutionStatus());
    EXPECT_EQ(ended, result->getExecutionError());
    EXPECT_TRUE(result->getTaskResultList()->getTaskResultList().empty());
}

TEST_F(MasterJobEndToEnd, ResultsOfAnotherJobOrFromAnotherAddressAreIgnored) {
    jobtest::Engine engine;
    engine.setResults(jobtest::Engine::Results::Hold);
    auto job = numberedJob("guarded", 2);
    auto jobManager = jobtest::submit(job);
    std::vector<std::shared_ptr<TaskGroupResultList>> held;
    // The held result is looked for every 25 ms, for at most 400 rounds, which is about 10 s.
    for (int i = 0; i < 400 && held.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        engine.drain();
        held = engine.takeHeld();
    }
    ASSERT_EQ(1u, held.size());
    const auto& real = held[0];

    // Same group id, job name and task entries as the real result, but under another job uuid.
    auto forged = std::make_shared<TaskGroupResultList>(real->getGroupId(), real->getJobName(),
                                                        "00000000-0000-4000-8000-000000000000");
    for (const auto& r : real->getTaskResultList()) forged->addTaskResult(r);
    for (const auto& s : real->getTaskStatusList()) forged->addTaskStatus(s);

    const std::size_t log = jobtest::dispatcherLog::mark();
    jobtest::postResult(forged, "127.0.0.1");
    // The real result, posted from an address other than the engine's, is ignored just like the
    // forged one: neither ends the job, which stays at status 1.
    jobtest::postResult(real, "192.0.2.7");
    EXPECT_EQ(1, jobtest::dispatcherLog::count(log, Poco::Message::PRIO_WARNING,
                           Poco::format("Failed to set task group result. Can not find task group for job name %s "
                                        "job uuid : %s",
                                        job->getJobName(), forged->getJobUuid())));
    EXPECT_EQ(1, jobtest::dispatcherLog::count(log, Poco::Message::PRIO_WARNING, resultWarning(*job)));
    EXPECT_FALSE(dispatcher().isJobFinished(job->getUuid()));
    EXPECT_EQ(1, jobManager->getStatus());

    // Only the real result from the engine's own address lets the job finish.
    jobtest::postResult(real, "127.0.0.1");
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    EXPECT_EQ(2, jobManager->getStatus()) << jobManager->getJobStatus()->getExecutionError();
}

TEST_F(MasterJobEndToEnd, FewerTaskResultsThanTasksFailTheJob) {
    jobtest::Engine engine;
    // TooFew makes the engine report fewer results than the tasks it took, and the job then fails
    // with the tasks-failed error.
    engine.standIn().setResults(vexa_test::StandInEngine::Results::TooFew);
    auto job = numberedJob("short", 2);
    auto jobManager = jobtest::submit(job);
    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    EXPECT_EQ(3, jobManager->getStatus());
    EXPECT_EQ(jobError(*job, "Some tasks execution is failed"), jobManager->getJobStatus()->getExecutionError());
}

TEST_F(MasterJobEndToEnd, ADeadEngineFailsItsJobByTheLimitWhileOtherJobsGoOn) {
    jobtest::Engine dying;
    jobtest::Engine alive;
    dying.setResults(jobtest::Engine::Results::Drop);
    rotateTo(dying.port(), 2);
    auto lost = numberedJob("lost", 2);
    lost->setMaxRunTime(1);
    auto lostManager = jobtest::submit(lost);
    // The dying engine has taken the lost job's group and is stopped before it answers; the four
    // later jobs must all succeed on the other engine, while the lost job ends by its 1 s limit.
    ASSERT_TRUE(dying.standIn().waitForRequests(2, 10000));  // device query, then the group
    dying.standIn().stop();

    std::vector<std::shared_ptr<vexa_server::JobManager>> others;
    std::vector<std::shared_ptr<vexa_server::Job>> otherJobs;
    for (int i = 0; i < 4; ++i) {
        otherJobs.push_back(numberedJob("other" + std::to_string(i), 2));
        others.push_back(jobtest::submit(otherJobs.back()));
    }
    for (std::size_t i = 0; i < others.size(); ++i) {
        ASSERT_TRUE(jobtest::waitForEnd(*others[i]));
        EXPECT_EQ(2, others[i]->getStatus()) << others[i]->getJobStatus()->getExecutionError();
    }
    ASSERT_TRUE(jobtest::waitForEnd(*lostManager));
    EXPECT_EQ(3, lostManager->getStatus());
    EXPECT_EQ(jobError(*lost, "Job execution time exceed max run time"),
              lostManager->getJobStatus()->getExecutionError());
}

TEST_F(MasterJobEndToEnd, TwoHundredConcurrentJobsOverThreeEnginesAllEnd) {
    // The results are read only once every job has ended, however slow the
    // machine: they must stay stored that long.
    const vexa_test::ConfigKey resultCacheTime("max.jobresult.cashe.time", "3600");
    jobtest::Engine engines[3];
    // Four threads submit 50 jobs each at once, 200 in all, with 1 + j % 4 tasks per job, so j = 6
    // gives 3 tasks.
    constexpr int kThreads = 4;
    constexpr int kJobsPerThread = 50;
    std::vector<std::shared_ptr<vexa_server::Job>> jobs[kThreads];
    std::vector<std::shared_ptr<vexa_server::JobManager>> managers[kThreads];
    std::vector<std::thread> submitters;
    for (int t = 0; t < kThreads; ++t) {
        // Each thread writes only its own jobs[t] and managers[t], so no lock is needed, and join
        // makes the vectors visible to the checks below.
        submitters.emplace_back([&, t] {
            for (int j = 0; j < kJobsPerThread; ++j) {
                jobs[t].push_back(numberedJob("c" + std::to_string(t) + "-" + std::to_string(j), 1 + j % 4));
                managers[t].push_back(jobtest::submit(jobs[t].back()));
            }
        });
    }
    for (auto& submitter : submitters) submitter.join();

    for (int t = 0; t < kThreads; ++t) {
        for (std::size_t j = 0; j < managers[t].size(); ++j) {
            // Each job gets up to 60 s to end, and its stored result must then hold every task's
            // output.
            ASSERT_TRUE(jobtest::waitForEnd(*managers[t][j], 60000));
            ASSERT_EQ(2, managers[t][j]->getStatus()) << managers[t][j]->getJobStatus()->getExecutionError();
            auto result = storedResult(jobs[t][j]->getUuid());
            ASSERT_TRUE(result);
            expectOutputs(*jobs[t][j], *result);
        }
    }
    // Each of the three engines must have taken at least one upload.
    int placedOnEngines = 0;
    for (auto& engine : engines) placedOnEngines += static_cast<int>(!engine.uploads().empty());
    EXPECT_EQ(3, placedOnEngines);
}

}  // namespace
