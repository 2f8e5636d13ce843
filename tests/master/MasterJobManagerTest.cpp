// Waiting for a job's end: woken by the end itself, bounded, and released
// when the server stops.

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "master/JobManager.h"
#include "master/MasterJobManager.h"
#include "model/Job.h"
#include "tests/master/JobTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed milliseconds on the steady clock, which wall-clock changes do not move.
long millisecondsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Builds a JobManager without submitting it, so nothing drives the job unless the test does.
std::shared_ptr<vexa_server::JobManager> oneTaskJob(const std::string& name) {
    auto job = jobtest::makeJob(name);
    jobtest::addTask(*job, "t", jobtest::makeKernel(jobtest::kTypeModule[3], 3, 2, 0));
    return std::make_shared<vexa_server::JobManager>(job);
}

}  // namespace

// The waiter allows 60 s, but ending the job after 50 ms must release it within 5 s, which only a
// wake on the end itself gives.
TEST(JobManagerWait, EndsWhenTheJobEndsNotAtAPollStep) {
    jobtest::startMaster();
    auto jobManager = oneTaskJob("wait ends");
    std::atomic<bool> ended{false};
    const Clock::time_point start = Clock::now();
    std::thread waiter([&] { ended = jobManager->waitForEnd(60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An error ends the job, and the end wakes the waiter.
    jobManager->setError("stopped by the test");
    waiter.join();
    EXPECT_TRUE(ended.load());
    EXPECT_LT(millisecondsSince(start), 5000);
    // An ended job does not wait at all.
    EXPECT_TRUE(jobManager->waitForEnd(60000));
}

// With nothing driving the job, waitForEnd returns false, and not before its 100 ms.
TEST(JobManagerWait, IsBoundedByItsTimeOut) {
    jobtest::startMaster();
    auto jobManager = oneTaskJob("never driven");
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(jobManager->waitForEnd(100));
    EXPECT_GE(millisecondsSince(start), 100);
}

// releaseWaits makes a pending wait return false at once; later addJobManager calls are refused
// while filed jobs stay findable.
TEST(MasterJobManagerWaits, ReleaseEndsEveryWaitAndRefusesLaterJobs) {
    jobtest::startMaster();
    // A job manager of its own, never started: nothing drives its jobs.
    vexa_server::MasterJobManager jobs;
    auto filed = oneTaskJob("filed");
    ASSERT_TRUE(jobs.addJobManager(filed));
    // Starts true so only a false return from waitForEnd passes the check below.
    std::atomic<bool> ended{true};
    std::thread waiter([&] { ended = filed->waitForEnd(60000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const Clock::time_point start = Clock::now();
    jobs.releaseWaits();
    waiter.join();
    EXPECT_FALSE(ended.load());
    EXPECT_LT(millisecondsSince(start), 5000);

    EXPECT_FALSE(jobs.addJobManager(oneTaskJob("late")));
    EXPECT_NE(nullptr, jobs.getJobManager(filed->getJob()->getUuid()));
}
