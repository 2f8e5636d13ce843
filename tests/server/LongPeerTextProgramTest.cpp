// One text from a peer as long as a request may be (a job name, an engine's
// error text) against the real program: error texts, replies and log lines
// quote it cut to a short form, and a job, its status, its result, its task
// lists and their result lists hold its name once, so it costs the program
// about what reading it cost, in memory and in the log, however many texts
// and lists mention it.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "JobClient.h"
#include "ServerProgram.h"
#include "model/EngineSystemInfo.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/StandInEngine.h"

namespace {

using Reply = vexa_test::StandInEngine::Reply;

constexpr long long kBudget = 16 << 20;
const char* const kModule = "quoted";
// As long as a body of max.request.size leaves room for, of bytes the log
// writes escaped to four.
const std::string kLongText(kBudget - (64 << 10), '\x01');

// How texts and log lines quote kLongText.
std::string quotedInReply() { return std::string(256, '\x01') + "...(" + std::to_string(kLongText.size()) + " bytes)"; }
std::string quotedInLog() {
    std::string escaped;
    for (int i = 0; i < 256; ++i) escaped += "\\x01";
    return escaped + "...(" + std::to_string(kLongText.size()) + " bytes)";
}

// What one piece of work cost the program.
struct Cost {
    long long peakGrowth;  // bytes of resident memory above what it held before
    long long logGrowth;   // bytes written to its log folder
};

class LongPeerTextProgram : public ::testing::Test {
protected:
    void SetUp() override {
        _program.database().execute(std::string("INSERT INTO module (name, version, type) VALUES ('") + kModule +
                                    "', '1.0', 3)");
        _program.keys()["max.request.size"] = std::to_string(kBudget);
        // Each task of a job is a task list of its own.
        _program.keys()["task.per.device"] = "1";
        _program.start();
    }

    // Every file of the log folder: a long log is rotated into several.
    long long logBytes() const {
        long long total = 0;
        for (const auto& entry : std::filesystem::directory_iterator(_program.path("logs"))) {
            if (entry.is_regular_file()) total += static_cast<long long>(entry.file_size());
        }
        return total;
    }

    // Runs work, which waits for the program to have logged what it does,
    // and returns what it cost the program.
    Cost costOf(const std::function<void()>& work) {
        const pid_t pid = _program.process().pid();
        vexa_test::resetPeak(pid);
        const long rssBefore = vexa_test::statusKiB(pid, "VmRSS");
        const long long logBefore = logBytes();
        work();
        return {(vexa_test::statusKiB(pid, "VmHWM") - rssBefore) * 1024LL, logBytes() - logBefore};
    }

    // A small multiple of max.request.size in memory, far less in the log:
    // the text may be copied a few times while it is read, never into every
    // text that mentions it.
    static void expectSmall(const Cost& cost) {
        if (vexa_test::kMemoryMeasured) {
            EXPECT_LT(cost.peakGrowth, 3 * kBudget) << "peak growth " << cost.peakGrowth * 1.0 / kBudget << " x M";
        }
        EXPECT_LT(cost.logGrowth, kBudget / 16) << "log growth " << cost.logGrowth * 1.0 / kBudget << " x M";
    }

    bool logged(const std::string& text) {
        return vexa_test::eventually([&] { return _program.log().find(text) != std::string::npos; });
    }

    ServerProgram _program;
};

}  // namespace

TEST_F(LongPeerTextProgram, JobNameRefusedByValidationIsQuotedCut) {
    const struct {
        const char* target;
        const char* idText;
    } routes[] = {{"/binary/run_job", " id: "}, {"/binary/run_job_async", " id : "}};
    // No task: validation refuses the job and quotes its name.
    vexa_server::Job job(kLongText, 1, 1, 1, 1, 1, 1, 0);
    const std::string body = servertest::bytesOf(job);
    ASSERT_LT(body.size(), static_cast<std::size_t>(kBudget));
    for (const auto& route : routes) {
        SCOPED_TRACE(route.target);
        Envelope refusal;
        const Cost cost = costOf([&] {
            const HttpReply reply = request(_program.clientPort(), "POST", route.target, body);
            refusal = readEnvelope(reply.body, true);
            EXPECT_TRUE(logged("Failed validation job name: " + quotedInLog() + route.idText));
        });
        EXPECT_TRUE(refusal.failed);
        EXPECT_EQ(0u, refusal.message.find("Failed validation job name: " + quotedInReply() + route.idText))
            << refusal.message.substr(0, 400);
        expectSmall(cost);
    }
    EXPECT_EQ(0, _program.stop());
}

// A target whose query cannot be decoded is no URI: refused before any
// handler reads it, so that nothing of it reaches a reply or the log.
TEST_F(LongPeerTextProgram, QueryThatCannotBeDecodedIsRefusedUnlogged) {
    const std::string plain(14999, 'u');
    std::string plus;
    while (plus.size() < 14998) plus += "u+";
    const struct {
        const char* target;
        std::string query;
    } cases[] = {
        {"/binary/job_status", "uuid=" + plain + "%"},
        {"/json/job_status", "uuid=" + plain + "%"},
        {"/json/job_status", "x=1&uuid=" + plus + "%4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + "?" + c.query.substr(0, 12) + "...");
        bool closed = false;
        const std::string received = exchangeToClose(
            _program.clientPort(), "GET " + std::string(c.target) + "?" + c.query + " HTTP/1.1\r\n\r\n", closed);
        EXPECT_EQ(0u, received.rfind("HTTP/1.1 400 ", 0)) << received.substr(0, 400);
        EXPECT_EQ(std::string::npos, received.find(std::string(300, 'u'))) << received.substr(0, 400);
        EXPECT_TRUE(closed);
    }
    EXPECT_EQ(std::string::npos, _program.log().find(std::string(300, 'u')));
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LongPeerTextProgram, EngineErrorTextsAreQuotedCut) {
    const bool order = _program.networkByteOrder();
    const struct {
        const char* what;
        std::function<void()> run;
        std::string logLine;
    } cases[] = {
        {"an engine that answers every upload of a job's group with the text",
         [&] {
             vexa_test::StandInEngine engine(order);
             engine.connectToMaster("127.0.0.1", _program.enginePort(), 500);
             engine.setUploadReply(Reply::Error);
             engine.setErrorText(kLongText);
             JobClient client(_program.clientPort(), order, 60);
             auto job = JobClient::scaleJob("refused", kModule, 1, 4);
             const auto reply = client.runJob(*job);
             ASSERT_FALSE(reply->getStatus()) << reply->getError().substr(0, 400);
             auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
             ASSERT_TRUE(result);
             EXPECT_EQ(vexa_server::EXECUTION_FAILED, result->getExecutionStatus());
         },
         "Failed to upload task list request. Error: " + quotedInLog()},
        {"an engine that answers the device query of its registration with the text",
         [&] {
             vexa_test::StandInEngine engine(order);
             engine.setDeviceReply(Reply::Error);
             engine.setErrorText(kLongText);
             vexa_server::EngineSystemInfo info(engine.port(), "engine");
             info.setSystemStatus(true);
             std::ostringstream body;
             info.serializeBinary(body, order);
             const HttpReply reply = request(_program.enginePort(), "POST", "binary/upload_system_info", body.str());
             EXPECT_FALSE(readEnvelope(reply.body, order).failed);
         },
         "Failed to get engine device request. Error: " + quotedInLog()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Cost cost = costOf([&] {
            c.run();
            EXPECT_TRUE(logged(c.logLine));
        });
        expectSmall(cost);
    }
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LongPeerTextProgram, LongNameOfAJobThatRunsIsHeldOnceForAllItsLists) {
    // Every task list the master makes of the job and every result list the
    // engine echoes the name in stays alive until the job ends.
    constexpr int kTasks = 32;
    const bool order = _program.networkByteOrder();
    vexa_test::StandInEngine engine(order);
    engine.connectToMaster("127.0.0.1", _program.enginePort(), 500);
    auto job = JobClient::scaleJob(std::string(kBudget / 4, 'n'), kModule, kTasks, 4);
    JobClient client(_program.clientPort(), order, 120);
    const Cost cost = costOf([&] {
        const auto reply = client.runJob(*job);
        ASSERT_FALSE(reply->getStatus()) << reply->getError().substr(0, 400);
        auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
        ASSERT_TRUE(result);
        EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, result->getExecutionStatus())
            << result->getExecutionError().substr(0, 400);
        EXPECT_EQ(static_cast<std::size_t>(kTasks), result->getTaskResultList()->getTaskResultList().size());
        EXPECT_EQ(static_cast<std::size_t>(kTasks), engine.taskLists().size());
    });
    expectSmall(cost);
    EXPECT_EQ(0, _program.stop());
}
