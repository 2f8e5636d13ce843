// The program with a healthy engine and one engine that stalls the master's
// requests to it, both reporting every 0.5 s: the stalled engine holds up
// nobody but the work it was given.

#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "JobClient.h"
#include "ServerProgram.h"
#include "model/ExecutionStatus.h"
#include "model/JobResult.h"
#include "tests/support/StandInEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
using Reply = vexa_test::StandInEngine::Reply;

// A stalled request ends at its deadline, the communication time-out.
constexpr int kCommunicationTimeout = 6;
constexpr int kHeartbeatTimeout = 2;
constexpr long kReportMs = 500;
const char* const kModule = "scaled";
// Long enough for heartbeat checks (every second) to find the healthy
// engine silent, had its reports been held up behind the stall.
constexpr std::chrono::seconds kWatch(kHeartbeatTimeout + 2);
// Views and one-task jobs answer well within a stalled request's time.
constexpr std::chrono::seconds kPrompt(kCommunicationTimeout / 2);

enum class Stall { HangingUpload, SilentDeviceQuery };

struct Case {
    const char* name;
    Stall stall;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The text of the system information's entry for the engine at port.
std::string engineEntry(const std::string& systemInfo, int port) {
    const std::size_t at = systemInfo.find("\"port\":" + std::to_string(port) + "}");
    if (at == std::string::npos) return std::string();
    const std::size_t begin = systemInfo.rfind('{', at);
    return systemInfo.substr(begin, at - begin);
}

class StalledEngineProgram : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        _program.database().execute(std::string("INSERT INTO module (name, version, type) VALUES ('") + kModule +
                                    "', '1.0', 3)");
        _program.keys()["communication.timeout"] = std::to_string(kCommunicationTimeout);
        _program.keys()["heartbeat.check.timeout"] = "1";
        _program.keys()["heartbeat.timeout"] = std::to_string(kHeartbeatTimeout);
        _program.start();
    }

    // Runs call, expecting it to end within kPrompt.
    void promptly(const std::string& what, const std::function<void()>& call) {
        const Clock::time_point start = Clock::now();
        call();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_LT(took.count(), std::chrono::milliseconds(kPrompt).count())
            << what << " took " << took.count() << " ms: it waited for the stalled engine";
    }

    ServerProgram _program;
};

TEST_P(StalledEngineProgram, HoldsUpNeitherTheHealthyEngineNorViewsNorJobsNorTheStop) {
    const bool order = _program.networkByteOrder();
    const Stall stall = GetParam().stall;
    // Registered first, so the rotation starts with it.
    vexa_test::StandInEngine stalled(order);
    if (stall == Stall::HangingUpload) stalled.setUploadReply(Reply::Hang);
    // Registered without a device: it is asked again on a later report.
    if (stall == Stall::SilentDeviceQuery) stalled.setDeviceReply(Reply::NoEntity);
    stalled.connectToMaster("127.0.0.1", _program.enginePort(), kReportMs);
    if (stall == Stall::SilentDeviceQuery) stalled.setDeviceReply(Reply::Hang);
    vexa_test::StandInEngine healthy(order);
    healthy.connectToMaster("127.0.0.1", _program.enginePort(), kReportMs);

    JobClient client(_program.clientPort(), order, 60);
    if (stall == Stall::HangingUpload) {
        auto stuck = JobClient::scaleJob("stuck", kModule, 1, 4);
        const auto accepted = client.runJobAsync(*stuck);
        ASSERT_FALSE(accepted->getStatus()) << accepted->getError();
    }
    // The device query, then the upload or the second device query.
    ASSERT_TRUE(stalled.waitForRequests(2, 10000));

    const std::string healthyPort = std::to_string(healthy.port());
    std::size_t jobs = 0;
    for (const Clock::time_point start = Clock::now(); Clock::now() - start < kWatch;) {
        promptly("the system information", [&] {
            const HttpReply reply = request(_program.clientPort(), "GET", "/json/system_info");
            EXPECT_NE(std::string::npos, engineEntry(reply.body, healthy.port()).find("\"engineStatus\":\"On\""))
                << reply.body;
        });
        promptly("the device list", [&] {
            const HttpReply reply = request(_program.clientPort(), "GET", "/json/device_list");
            EXPECT_NE(std::string::npos, reply.body.find(healthyPort)) << reply.body;
        });
        promptly("a one-task job", [&] {
            auto job = JobClient::scaleJob("job" + std::to_string(jobs), kModule, 1, 4);
            const auto reply = client.runJob(*job);
            ASSERT_FALSE(reply->getStatus()) << reply->getError();
            auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
            ASSERT_TRUE(result);
            EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, result->getExecutionStatus()) << result->getExecutionError();
        });
        ++jobs;
        // Paces the loop: the program's own threads need the processor too.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(jobs, healthy.taskLists().size()) << "every job ran on the healthy engine";
    EXPECT_EQ(stall == Stall::HangingUpload ? 1u : 0u, stalled.count("/binary/upload_task_list"));
    EXPECT_EQ("", healthy.lastMasterError());

    // Stopped while the stalled request is still open: it ends within that
    // request's deadline.
    EXPECT_EQ(0, _program.stop(SIGTERM, kCommunicationTimeout + 4)) << _program.process().output();
    const std::string log = _program.log();
    EXPECT_EQ(std::string::npos, log.find("Engine heartbeat timeout. Engine IpAddress: 127.0.0.1 port: " + healthyPort +
                                          " has been disabled"))
        << log;
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledEngineProgram,
                         ::testing::Values(Case{"HangingUpload", Stall::HangingUpload},
                                           Case{"SilentDeviceQuery", Stall::SilentDeviceQuery}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
