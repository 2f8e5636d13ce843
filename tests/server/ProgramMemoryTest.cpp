// What reading costs the real program in memory: bodies of many tiny items
// are held to a small multiple of "max.request.size", and the zero-filled
// outputs of waiting jobs neither take resident memory nor grow past one
// bound in total.

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "model/DataType.h"
#include "model/Job.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskStatus.h"
#include "model/ValueByte.h"
#include "model/ValueByteArray.h"
#include "tests/server/JobClient.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessStatus.h"

namespace {

const char* const kModule = "memory";

using vexa_test::kMemoryMeasured;

// Makes the program's "VmHWM" start again from its resident memory now.
void resetPeak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// The program with kModule (type 3) in its catalogue and the given
// "max.request.size".
class MemoryProgram : public ::testing::Test {
protected:
    void start(long long maxRequestSize) {
        _program.database().execute(std::string("INSERT INTO module (name, version, type) VALUES ('") + kModule +
                                    "', '1.0', 3)");
        _program.keys()["max.request.size"] = std::to_string(maxRequestSize);
        _program.start();
        ASSERT_TRUE(_program.networkByteOrder());
    }
    pid_t pid() { return _program.process().pid(); }

    ServerProgram _program;
};

// A job the program accepts, with count one-byte global values beside it.
std::string jobWithGlobals(int count) {
    auto job = JobClient::scaleJob("globals", kModule, 1, 1);
    for (int i = 0; i < count; ++i) job->addGlobalValue(std::make_shared<vexa_server::ValueByte>('x', std::to_string(i)));
    std::ostringstream out;
    job->serializeBinary(out, true);
    return out.str();
}

// A job whose one kernel carries count one-byte parameters.
std::string jobWithParameters(int count) {
    auto job = JobClient::scaleJob("parameters", kModule, 1, 1);
    auto kernel = job->getTaskList()[0]->getKernel();
    for (int i = 0; i < count; ++i) {
        auto parameter = std::make_shared<vexa_server::Parameter>(std::to_string(i), i + 2, vexa_server::DATA_TYPE_BYTE,
                                                                  vexa_server::PARAMETER_TYPE_INPUT, "");
        parameter->setValue(std::make_shared<vexa_server::ValueByte>('x', ""));
        kernel->addParameter(parameter);
    }
    std::ostringstream out;
    job->serializeBinary(out, true);
    return out.str();
}

// An engine's upload of count task statuses.
std::string resultsWithStatuses(int count) {
    vexa_server::TaskGroupResultList list(1, "job", "uuid");
    for (int i = 0; i < count; ++i) list.addTaskStatus(std::make_shared<vexa_server::TaskStatus>("", ""));
    std::ostringstream out;
    list.serializeBinary(out, true);
    return out.str();
}

// A one-task job whose last parameter is a byte array output sent as a bare
// count of bytes (presence byte 0), as the client library sends outputs.
std::string jobWithLengthOnlyOutput(const std::string& name, int bytes, int maxRunTime) {
    vexa_server::Job job(name, 1, 1, 1, 1, 1, 1, 0);
    job.setMaxRunTime(maxRunTime);
    auto kernel = std::make_shared<vexa_server::Kernel>("fill", kModule, "1.0", 3, "");
    auto output = std::make_shared<vexa_server::Parameter>("out", 0, vexa_server::DATA_TYPE_BYTE_ARRAY,
                                                           vexa_server::PARAMETER_TYPE_OUTPUT, "");
    const char one = 0;
    output->setValue(std::make_shared<vexa_server::ValueByteArray>(&one, 1, "out"));
    kernel->addParameter(output);
    job.addTask(std::make_shared<vexa_server::Task>("task", kernel, 1, 1, 1, 1, 1, 1, 0));
    std::ostringstream out;
    job.serializeBinary(out, true);
    // The body ends with the array item: tag, count 1, presence 1, one byte.
    std::string body = out.str();
    body.resize(body.size() - 7);
    const unsigned n = static_cast<unsigned>(bytes);
    body += std::string{6, static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                        static_cast<char>(n), 0};
    return body;
}

// make's body of about as many items as make four fifths of bytes.
std::string sizedTo(long long bytes, const std::function<std::string(int)>& make) {
    const long long base = static_cast<long long>(make(10000).size());
    const long long perItem = (static_cast<long long>(make(20000).size()) - base) / 10000;
    return make(static_cast<int>(10000 + (bytes * 4 / 5 - base) / perItem));
}

}  // namespace

TEST_F(MemoryProgram, BodiesOfTinyItemsCostASmallMultipleOfTheBudget) {
    constexpr long long kBudget = 4 << 20;
    start(kBudget);
    // Each body fits max.request.size; the objects it asks for are many
    // times that.
    const struct {
        const char* what;
        bool clientPort;
        const char* target;
        std::string body;
    } cases[] = {
        {"job global values", true, "/binary/run_job_async", sizedTo(kBudget, jobWithGlobals)},
        {"kernel parameters", true, "/binary/run_job_async", sizedTo(kBudget, jobWithParameters)},
        {"engine task statuses", false, "binary/upload_task_result_list", sizedTo(kBudget, resultsWithStatuses)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_LT(c.body.size(), static_cast<std::size_t>(kBudget));
        ASSERT_GT(c.body.size(), static_cast<std::size_t>(kBudget) / 2);
        resetPeak(pid());
        const long rssBefore = vexa_test::statusKiB(pid(), "VmRSS");
        ASSERT_GT(rssBefore, 0);
        const HttpReply reply =
            request(c.clientPort ? _program.clientPort() : _program.enginePort(), "POST", c.target, c.body);
        ASSERT_EQ(200, reply.status);
        const Envelope refusal = readEnvelope(reply.body, true);
        EXPECT_TRUE(refusal.failed);
        EXPECT_NE(std::string::npos, refusal.message.find(" value binary deserialize. Unexpected exception"))
            << refusal.message;
        const long growth = vexa_test::statusKiB(pid(), "VmHWM") - rssBefore;
        if (kMemoryMeasured) {
            EXPECT_LT(growth * 1024, 3 * kBudget)
                << "peak growth " << growth << " KiB: " << growth * 1024.0 / kBudget << " x max.request.size";
        }
    }

    // A body well within the budget is read and the job accepted.
    const HttpReply accepted = request(_program.clientPort(), "POST", "/binary/run_job_async", jobWithGlobals(2000));
    const Envelope status = readEnvelope(accepted.body, true);
    EXPECT_FALSE(status.failed) << status.message;
    EXPECT_EQ(0, _program.stop());
}

TEST_F(MemoryProgram, WaitingJobsHoldTheirLengthOnlyOutputsWithinOneBoundAndOutOfResidentMemory) {
    constexpr int kBudget = 64 << 20;
    constexpr int kJobs = 8;
    constexpr int kOutput = 7 << 20;
    start(kBudget);
    const long rssAtStart = vexa_test::statusKiB(pid(), "VmRSS");
    ASSERT_GT(rssAtStart, 0);

    // No engine: every job waits, holding its output.
    for (int i = 0; i < kJobs; ++i) {
        const HttpReply reply = request(_program.clientPort(), "POST", "/binary/run_job_async",
                                        jobWithLengthOnlyOutput("wait" + std::to_string(i), kOutput, 3));
        const Envelope status = readEnvelope(reply.body, true);
        ASSERT_FALSE(status.failed) << status.message;
    }
    const long growth = vexa_test::statusKiB(pid(), "VmRSS") - rssAtStart;
    if (kMemoryMeasured) {
        EXPECT_LT(growth * 1024L, static_cast<long>(kJobs) * kOutput / 4) << "RSS grew by " << growth << " KiB";
    }

    // Past the bound a job is refused at once, however small its body.
    const std::string beyond = jobWithLengthOnlyOutput("beyond", kBudget - kJobs * kOutput + 1, 3);
    const HttpReply refused = request(_program.clientPort(), "POST", "/binary/run_job_async", beyond);
    const Envelope refusal = readEnvelope(refused.body, true);
    EXPECT_TRUE(refusal.failed);
    EXPECT_EQ(
        "Failed to process run job async request. Exception: Failed deserialize kernel parameter value. "
        "Length-only arrays held by live jobs would exceed max.request.size",
        refusal.message);

    // Once the waiting jobs have run out of time their outputs are released.
    EXPECT_TRUE(vexa_test::eventually(
        [&] {
            const HttpReply again = request(_program.clientPort(), "POST", "/binary/run_job_async", beyond);
            return !readEnvelope(again.body, true).failed;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(0, _program.stop());
}
