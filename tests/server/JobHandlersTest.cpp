// Jobs through the real program: its client port for the jobs, its engine
// port for stand-in engines that register and upload results as engines do.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "model/EntityType.h"
#include "model/ExecutionStatus.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Parameter.h"
#include "model/TaskResult.h"
#include "model/TaskResultList.h"
#include "model/Value.h"
#include "tests/server/JobClient.h"
#include "tests/server/ProgramEngine.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/Eventually.h"

namespace {

using vexa_server::Response;

// Module name that SetUp writes into the catalogue and that the tests pass to scaleJob, so the row
// and the kernels' module agree.
const char* const kModule = "jobs";

// The program with module kModule (type 3) in its catalogue.
class JobProgram : public ::testing::Test {
protected:
    // The row is written before start(), so the program runs with module kModule at version "1.0"
    // and type 3, the values scaleJob gives each kernel.
    void SetUp() override {
        _program.database().execute(std::string("INSERT INTO module (name, version, type) VALUES ('") + kModule +
                                    "', '1.0', 3)");
        _program.start();
    }

    std::unique_ptr<ProgramEngine> engine() {
        return std::unique_ptr<ProgramEngine>(new ProgramEngine(_program.enginePort(), true));
    }
    // Returns by value with the default time-out of 120 seconds; the JobClient holds its own
    // kept-alive session.
    JobClient client() { return JobClient(_program.clientPort(), true); }

    ServerProgram _program;
};

// Null for a missing reply, a failed envelope (nonzero status) or another entity type, so a
// refusal or a status reply fails the caller's ASSERT_TRUE instead of being cast.
std::shared_ptr<vexa_server::JobResult> resultOf(const std::shared_ptr<Response>& reply) {
    if (!reply || reply->getStatus() || reply->getEntityType() != vexa_server::ENTITY_JOB_RESULT) return nullptr;
    return std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
}

// Same filter as resultOf, for replies that carry a job status.
std::shared_ptr<vexa_server::JobStatus> statusOf(const std::shared_ptr<Response>& reply) {
    if (!reply || reply->getStatus() || reply->getEntityType() != vexa_server::ENTITY_JOB_STATUS) return nullptr;
    return std::dynamic_pointer_cast<vexa_server::JobStatus>(reply->getEntity());
}

// The "data" output of every task, in task order.
std::vector<std::vector<int>> outputs(vexa_server::JobResult& result) {
    std::vector<std::vector<int>> all;
    const auto list = result.getTaskResultList();  // held: the loop reads into it
    for (const auto& task : list->getTaskResultList()) {
        for (const auto& parameter : task->getParameterList()) {
            // Only the input-output "data" array carries the engine's values; "out" and parameters
            // without a value are skipped.
            if (parameter->getName() != "data" || !parameter->getValue()) continue;
            // getLength is taken as the element count. For task 1 of scaleJob(…, 3, 4) the result
            // is the four ints {2000, 2002, 2004, 2006}.
            const int* data = static_cast<const int*>(parameter->getValue()->getData());
            all.emplace_back(data, data + parameter->getValue()->getLength());
        }
    }
    return all;
}

// Polls the binary status until the job has ended; its last status.
int waitForEnd(JobClient& client, const std::string& uuid) {
    // Stays -1 when no status could be read at all.
    int status = -1;
    vexa_test::eventually(
        [&] {
            auto current = statusOf(client.jobStatus(uuid));
            status = current ? current->getExecutionStatus() : -1;
            // A missing status also ends the wait, so an unknown uuid returns -1 at once instead
            // of polling for 20 seconds; on time-out the last status read is returned.
            return !current || status == vexa_server::EXECUTION_SUCCESS || status == vexa_server::EXECUTION_FAILED;
        },
        std::chrono::seconds(20));
    return status;
}

}  // namespace

TEST_F(JobProgram, SynchronousRunAnswersTheResultOnceAndKeepsTheConnection) {
    auto standIn = engine();
    JobClient jobs = client();
    auto job = JobClient::scaleJob("sync", kModule, 3, 4);
    auto reply = jobs.runJob(*job);
    auto result = resultOf(reply);
    ASSERT_TRUE(result) << (reply ? reply->getError() : "no reply");
    ASSERT_EQ(vexa_server::EXECUTION_SUCCESS, result->getExecutionStatus())
        << result->getExecutionError() << "\n" << _program.log();
    const std::vector<std::vector<int>> expected = {{0, 2, 4, 6}, {2000, 2002, 2004, 2006}, {4000, 4002, 4004, 4006}};
    EXPECT_EQ(expected, outputs(*result));
    // The synchronous run must not make the server drop the kept connection.
    EXPECT_TRUE(jobs.keptAlive());

    // The run handed the result out: it is gone from the store.
    auto again = jobs.jobResult(result->getUuid());
    // The same kept session fetches the result again; it must now be an error envelope, as the run
    // already handed the result out.
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->getStatus());
    EXPECT_EQ("Can not find JobResult for job uuid : " + result->getUuid(), again->getError());
    const std::string log = _program.log();
    EXPECT_NE(std::string::npos, log.find("RunJobRequestHandler:Information:Run job request from client IP : 127.0.0.1 "
                                          "has been processed. Job name : sync uuid: " +
                                          result->getUuid()))
        << log;
    EXPECT_EQ(0, standIn->failedPosts());
}

TEST_F(JobProgram, AsynchronousRunIsFollowedByStatusAndResultInBothForms) {
    auto standIn = engine();
    JobClient jobs = client();
    auto job = JobClient::scaleJob("async", kModule, 2, 3);
    // The asynchronous run answers with a status entity carrying the uuid the server assigned.
    auto accepted = statusOf(jobs.runJobAsync(*job));
    ASSERT_TRUE(accepted);
    const std::string uuid = accepted->getUuid();
    EXPECT_EQ("async", accepted->getJobName());
    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, waitForEnd(jobs, uuid));

    const HttpReply json = request(_program.clientPort(), "GET", "/json/job_status?uuid=" + uuid);
    EXPECT_EQ(200, json.status);
    // Each test has its own program, so this job is the only one and the total count is exactly 1.
    EXPECT_EQ("1", json.header("X-Total-Count"));
    EXPECT_NE(std::string::npos, json.body.find(uuid)) << json.body;
    const HttpReply list = request(_program.clientPort(), "GET", "/json/job_status_list");
    EXPECT_EQ("1", list.header("X-Total-Count"));
    EXPECT_NE(std::string::npos, list.body.find(uuid)) << list.body;

    // First fetch of a finished result hands it out; the second below finds nothing.
    auto result = resultOf(jobs.jobResult(uuid));
    ASSERT_TRUE(result);
    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, result->getExecutionStatus());
    EXPECT_EQ(2u, outputs(*result).size());
    auto second = jobs.jobResult(uuid);
    EXPECT_EQ("Can not find JobResult for job uuid : " + uuid, second->getError());
}

TEST_F(JobProgram, AResultFetchedWhileTheJobRunsLeavesTheFinalResult) {
    JobClient jobs = client();
    // No engine yet: the job stays in progress.
    auto job = JobClient::scaleJob("waiting", kModule, 1, 2);
    auto accepted = statusOf(jobs.runJobAsync(*job));
    ASSERT_TRUE(accepted);
    const std::string uuid = accepted->getUuid();
    // While no engine exists the job is unfinished, and a result fetched then has a status below
    // EXECUTION_SUCCESS.
    auto early = resultOf(jobs.jobResult(uuid));
    ASSERT_TRUE(early);
    EXPECT_LT(early->getExecutionStatus(), vexa_server::EXECUTION_SUCCESS);

    auto standIn = engine();
    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, waitForEnd(jobs, uuid));
    // The early fetch did not remove the result: once the job ends it is still there, with the
    // finished values.
    auto final = resultOf(jobs.jobResult(uuid));
    ASSERT_TRUE(final);
    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, final->getExecutionStatus());
    EXPECT_EQ((std::vector<std::vector<int>>{{0, 2}}), outputs(*final));
}

TEST_F(JobProgram, RefusalsAndNotFoundAnswersCarryTheirTexts) {
    JobClient jobs = client();
    // A job with no tasks, which the server refuses in validation.
    auto empty = std::make_shared<vexa_server::Job>("empty", 1, 1, 1, 1, 1, 1, 0);
    // A grid of 7 written by the client and patched to 0 on the wire.
    auto badGrid = std::make_shared<vexa_server::Job>("grid", 7, 1, 1, 1, 1, 1, 0);
    std::string badGridBytes = jobs.bytesOf(*badGrid);
    const std::string seven("\x02\x00\x00\x00\x07", 5);
    // Checked first, since replace at npos would throw std::out_of_range instead of failing the
    // test.
    ASSERT_NE(std::string::npos, badGridBytes.find(seven));
    badGridBytes.replace(badGridBytes.find(seven), 5, std::string("\x02\x00\x00\x00\x00", 5));

    struct Case {
        std::string name;
        std::shared_ptr<Response> reply;
        std::string errorStart;  // the uuid the server gave follows where the text ends in " id: " or " id : "
    };
    // Each request runs as its Case is built, in the order listed, all on one kept session.
    const std::vector<Case> cases = {
        {"sync without tasks", jobs.runJob(*empty), "Failed validation job name: empty id: "},
        {"async without tasks", jobs.runJobAsync(*empty), "Failed validation job name: empty id : "},
        {"sync bad grid", jobs.post("/binary/run_job", badGridBytes),
         "Failed to process run job request. Exception: Failed create job object. Grid DimX is less then 1"},
        {"async bad grid", jobs.post("/binary/run_job_async", badGridBytes),
         "Failed to process run job async request. Exception: Failed create job object. Grid DimX is less then 1"},
        {"status without uuid", jobs.jobStatus(""), "Failed to get job status. uuid parameter is empty"},
        {"result without uuid", jobs.jobResult(""), "Failed to get job result. uuid parameter is empty"},
        {"unknown status", jobs.jobStatus("no-such-job"), "Can not find JobStatus for job uuid : no-such-job"},
        {"unknown result", jobs.jobResult("no-such-job"), "Can not find JobResult for job uuid : no-such-job"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.reply) << c.name;
        EXPECT_TRUE(c.reply->getStatus()) << c.name;
        // Only the prefix is compared, since the validation texts end with a server-made uuid.
        EXPECT_EQ(0, c.reply->getError().compare(0, c.errorStart.size(), c.errorStart))
            << c.name << ": " << c.reply->getError();
        EXPECT_EQ(vexa_server::ENTITY_NONE, c.reply->getEntityType()) << c.name;
    }
    // The refused jobs got a uuid the client never sent: 36 characters.
    EXPECT_EQ(std::string("Failed validation job name: empty id: ").size() + 36, cases[0].reply->getError().size());
    const std::string log = _program.log();
    // A refused run must not be logged as processed.
    EXPECT_EQ(std::string::npos, log.find("Run job request from client IP : 127.0.0.1 has been processed")) << log;
    // A status request for an unknown uuid is still logged as processed.
    EXPECT_NE(std::string::npos, log.find("JobStatus request from client IP 127.0.0.1 has been processed. Job uuid : "
                                          "no-such-job"))
        << log;
}

TEST_F(JobProgram, AJobWhoseModuleIsMissingIsASuccessfulReplyOfAFailedJob) {
    auto standIn = engine();
    JobClient jobs = client();
    auto job = JobClient::scaleJob("lost", "absent", 1, 2);
    auto reply = jobs.runJob(*job);
    ASSERT_TRUE(reply);
    // A missing module is no refusal: the envelope succeeds and the job inside it has failed.
    EXPECT_FALSE(reply->getStatus()) << reply->getError();
    auto result = resultOf(reply);
    ASSERT_TRUE(result);
    EXPECT_EQ(vexa_server::EXECUTION_FAILED, result->getExecutionStatus());
    // The double space is part of the text the server writes.
    EXPECT_NE(std::string::npos, result->getExecutionError().find("Failed  to find module: absent module version: 1.0 "
                                                                 "module type: 3"))
        << result->getExecutionError();
}

TEST_F(JobProgram, SixtyFourKeptAliveSynchronousClientsAreAllServed) {
    std::vector<std::unique_ptr<ProgramEngine>> engines;
    for (int i = 0; i < 4; ++i) engines.push_back(engine());
    // 64 clients each run 3 jobs in turn, so 192 runs must succeed.
    constexpr int kClients = 64;
    constexpr int kRunsEach = 3;
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            try {
                // Each thread owns its client, as JobClient is not shared between threads.
                JobClient jobs(_program.clientPort(), true, 60);
                for (int r = 0; r < kRunsEach; ++r) {
                    auto job = JobClient::scaleJob("many" + std::to_string(c), kModule, 2, 8);
                    auto result = resultOf(jobs.runJob(*job));
                    if (result && result->getExecutionStatus() == vexa_server::EXECUTION_SUCCESS) ++succeeded;
                }
            } catch (...) {
            }
        });
    }
    // Meanwhile engines keep reporting on the engine port.
    std::atomic<bool> done{false};
    std::atomic<int> heartbeats{0};
    // Every 10 ms each engine reports on the engine port while the clients run, so engine traffic
    // overlaps the client load.
    std::thread heartbeat([&] {
        while (!done) {
            for (auto& e : engines) {
                e->report(true);
                ++heartbeats;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    // Clients are joined before done is set, so the heartbeat runs for the whole load.
    for (auto& t : threads) t.join();
    done = true;
    heartbeat.join();
    EXPECT_EQ(kClients * kRunsEach, succeeded.load());
    EXPECT_GT(heartbeats.load(), 0);
    for (auto& e : engines) EXPECT_EQ(0, e->failedPosts());
}

TEST_F(JobProgram, StopWhileSynchronousRunsWaitEndsPromptlyWithZero) {
    constexpr int kWaiting = 4;
    std::vector<std::string> answers(kWaiting);
    std::vector<std::thread> threads;
    for (int c = 0; c < kWaiting; ++c) {
        threads.emplace_back([&, c] {
            try {
                JobClient jobs(_program.clientPort(), true, 60);
                auto job = JobClient::scaleJob("stranded", kModule, 1, 2);
                auto reply = jobs.runJob(*job);
                answers[c] = reply ? reply->getError() : "no reply";
            } catch (const std::exception& e) {
                answers[c] = e.what();
            }
        });
    }
    // No engine: every run waits until the stop.
    vexa_test::eventually(
        [&] {
            // Waits until all four jobs are listed, so the stop finds every run already waiting
            // for a result.
            return request(_program.clientPort(), "GET", "/json/job_status_list").header("X-Total-Count") ==
                   std::to_string(kWaiting);
        },
        std::chrono::milliseconds(5000));
    const auto start = std::chrono::steady_clock::now();
    // SIGTERM with 20 as the second argument; the program must exit with status 0.
    EXPECT_EQ(0, _program.stop(SIGTERM, 20)) << _program.process().output() << _program.log();
    // Waiting runs must not hold the stop back: it must end in under five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (auto& t : threads) t.join();
    const std::string expected = "Failed to find job result. Job name: stranded id: ";
    // A thread that caught an exception stored its text, which fails this prefix check.
    for (const std::string& answer : answers) EXPECT_EQ(0, answer.compare(0, expected.size(), expected)) << answer;
}
