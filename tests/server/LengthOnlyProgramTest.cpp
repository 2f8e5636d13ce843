// The real program with jobs whose outputs travel as bare counts (a length
// and no elements, as the client library sends them) and with stand-in
// engines: the bound on zero-filled buffers refuses only what does not fit
// beside what admitted jobs and results keep, gives a job's share back as its
// end is published, and never keeps an admitted job from its results; while
// a body is read, its buffers that are resident once made share its budget.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "EngineProgram.h"
#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "ProgramEngine.h"
#include "ServerProgram.h"
#include "model/BinaryParser.h"
#include "model/DataType.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/ReadBudget.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskResultList.h"
#include "model/TaskStatus.h"
#include "model/TaskStatusList.h"
#include "model/ValueByteArray.h"
#include "tests/server/JobClient.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessStatus.h"

namespace {

using vexa_test::StandInEngine;

constexpr int kMiB = 1 << 20;
const char* const kModule = "lengthonly";

// A byte array value of bytes elements sent as a bare count: one that has
// given up its buffer is written as its length alone.
std::shared_ptr<vexa_server::ValueByteArray> countOnly(int bytes, const std::string& name) {
    auto value = std::make_shared<vexa_server::ValueByteArray>(bytes, name);
    value->freeHostMemory();
    return value;
}

std::shared_ptr<vexa_server::Parameter> parameter(const std::string& name, int order, int type,
                                                  const std::shared_ptr<vexa_server::Value>& value) {
    auto made = std::make_shared<vexa_server::Parameter>(name, order, vexa_server::DATA_TYPE_BYTE_ARRAY, type, "");
    made->setValue(value);
    return made;
}

// One task's parameters: an input byte array of input bytes sent with its
// elements (none when 0), outputs byte arrays of these sizes sent as bare
// counts, and one more output of dataOutput bytes sent with its elements
// (none when 0).
struct TaskShape {
    int input;
    std::vector<int> outputs;
    int dataOutput = 0;
};

// A job of one task per shape calling "fill" of kModule.
std::shared_ptr<vexa_server::Job> lengthOnlyJob(const std::string& name, const std::vector<TaskShape>& tasks,
                                                int maxRunTime) {
    auto job = std::make_shared<vexa_server::Job>(name, 1, 1, 1, 1, 1, 1, 0);
    job->setMaxRunTime(maxRunTime);
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        auto kernel = std::make_shared<vexa_server::Kernel>("fill", kModule, "1.0", 3, "");
        int order = 0;
        if (tasks[t].input > 0) {
            const std::vector<char> bytes(static_cast<std::size_t>(tasks[t].input), 1);
            auto input = std::make_shared<vexa_server::ValueByteArray>(bytes.data(), tasks[t].input, "in");
            kernel->addParameter(parameter("in", order++, vexa_server::PARAMETER_TYPE_INPUT, input));
        }
        for (int bytes : tasks[t].outputs) {
            const std::string out = "out" + std::to_string(order);
            kernel->addParameter(parameter(out, order++, vexa_server::PARAMETER_TYPE_OUTPUT, countOnly(bytes, out)));
        }
        if (tasks[t].dataOutput > 0) {
            kernel->addParameter(parameter("data", order++, vexa_server::PARAMETER_TYPE_OUTPUT,
                                           std::make_shared<vexa_server::ValueByteArray>(tasks[t].dataOutput, "data")));
        }
        job->addTask(std::make_shared<vexa_server::Task>("task" + std::to_string(t), kernel, 1, 1, 1, 1, 1, 1, 0));
    }
    return job;
}

using servertest::bytesOf;

// The bytes of body up to and including the bare count of bytes elements,
// which must be in it.
std::string upToBareCount(const std::string& body, int bytes) {
    std::ostringstream out;
    vexa_server::BinaryParser(out, true).serializeArray(static_cast<const char*>(nullptr), bytes);
    const std::string item = out.str();
    const std::size_t at = body.find(item);
    if (at == std::string::npos) throw std::runtime_error("no bare count of " + std::to_string(bytes));
    return body.substr(0, at + item.size());
}

// What a run of the job in the reply shows: its status and error.
struct Outcome {
    int status = -1;
    std::string error;
};

Outcome outcomeOf(const std::shared_ptr<vexa_server::Response>& reply) {
    if (reply->getStatus()) return {-1, reply->getError()};
    auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
    if (!result) return {-1, "no job result"};
    return {result->getExecutionStatus(), result->getExecutionError()};
}

// How an engine's result list goes to the engine port.
enum class Framing { ContentLength, Chunked, Unframed };

HttpReply postResults(Poco::UInt16 port, const std::string& body, Framing framing) {
    const char* const path = "binary/upload_task_result_list";
    if (framing == Framing::ContentLength) return request(port, "POST", path, body);
    std::string head = std::string("POST ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (framing == Framing::Unframed) return rawExchange(port, head + "\r\n" + body);
    std::ostringstream size;
    size << std::hex << body.size();
    return rawExchange(port, head + "Transfer-Encoding: chunked\r\n\r\n" + size.str() + "\r\n" + body +
                                 "\r\n0\r\n\r\n");
}

// EngineProgram with kModule.
class LengthOnlyProgram : public EngineProgram {
protected:
    LengthOnlyProgram() : EngineProgram(kModule) {}
};

TEST(LengthOnlyBodies, BareCountsResidentOnceMadeAreChargedBesideTheBytesThatArrived) {
    // Half of max.request.size arrives as an input; the rest of the body is
    // bare counts of more than the other half. Those whose buffers are
    // resident once made (below the size at which zero-filled buffers are
    // mapped, or page-locked) cannot make the body cost more than the budget;
    // mappings nobody has written are counted apart.
    constexpr int kBudget = 4 * kMiB;
    constexpr int kInput = kBudget / 2;
    const std::string refused =
        ". Exception: Failed binary deserialize. Message needs more memory than max.request.size allows";
    const struct {
        const char* what;
        const char* memoryType;
        int outputs;
        int each;
        bool refused;
    } cases[] = {
        {"small bare counts", "0", 41, 60 * 1024, true},
        {"pinned bare counts", "1", 3, kBudget / 4 - 16 * 1024, true},
        {"mapped bare counts", "0", 40, 64 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServerProgram program;
        program.database().execute(std::string("INSERT INTO module (name, version, type) VALUES ('") + kModule +
                                   "', '1.0', 3)");
        program.keys()["max.request.size"] = std::to_string(kBudget);
        program.keys()["memory.type"] = c.memoryType;
        program.start();

        const auto job = lengthOnlyJob("resident", {{kInput, std::vector<int>(c.outputs, c.each)}}, 2);
        vexa_server::TaskGroupResultList results(1, "resident", "uuid");
        results.addTaskResult(std::make_shared<vexa_server::TaskResult>(
            "task0", "uuid", job->getTaskList()[0]->getKernel()->getParameterList()));
        results.addTaskStatus(std::make_shared<vexa_server::TaskStatus>("task0", "uuid"));
        const struct {
            const char* port;
            Poco::UInt16 number;
            const char* target;
            std::string body;
        } posts[] = {
            {"client", program.clientPort(), "/binary/run_job_async", bytesOf(*job)},
            {"engine", program.enginePort(), "binary/upload_task_result_list", bytesOf(results)},
        };
        for (const auto& post : posts) {
            SCOPED_TRACE(post.port);
            ASSERT_LT(post.body.size(), static_cast<std::size_t>(kBudget));
            const HttpReply reply = request(post.number, "POST", post.target, post.body);
            ASSERT_EQ(200, reply.status);
            const Envelope envelope = readEnvelope(reply.body, true);
            if (c.refused) {
                EXPECT_TRUE(envelope.failed);
                EXPECT_EQ(envelope.message.size() - refused.size(), envelope.message.rfind(refused))
                    << envelope.message;
            } else if (post.number == program.clientPort()) {
                EXPECT_FALSE(envelope.failed) << envelope.message;
            } else {
                // Read whole: refused only as a list of no group the program sent.
                EXPECT_EQ(std::string::npos, envelope.message.find(refused)) << envelope.message;
            }
        }
        EXPECT_EQ(0, program.stop());
    }
}

TEST_F(LengthOnlyProgram, ABodyStillBeingReadTakesNoShareFromOtherJobs) {
    constexpr int kBudget = 16 * kMiB;
    constexpr int kSlow = kBudget - 256 * 1024;
    start(kBudget);
    // Each asks for more than the bound leaves beside the slow body's bare count.
    const auto small = lengthOnlyJob("small", {{0, {512 * 1024}}}, 2);

    auto slowJob = lengthOnlyJob("slow", {{0, {kSlow}}, {0, {1}}}, 60);
    vexa_server::TaskGroupResultList slowResults(1, "slow", "uuid");
    auto result = std::make_shared<vexa_server::TaskResult>(
        "task", "uuid",
        std::vector<std::shared_ptr<vexa_server::Parameter>>{
            parameter("out", 0, vexa_server::PARAMETER_TYPE_OUTPUT, countOnly(kSlow, "out"))});
    slowResults.addTaskResult(result);
    slowResults.addTaskStatus(std::make_shared<vexa_server::TaskStatus>("task", "uuid"));
    const struct {
        const char* port;
        Poco::UInt16 number;
        std::string head;
        std::string body;
    } cases[] = {
        {"client", _program.clientPort(), "POST /binary/run_job_async HTTP/1.1\r\n", bytesOf(*slowJob)},
        {"engine", _program.enginePort(), "POST binary/upload_task_result_list HTTP/1.1\r\n", bytesOf(slowResults)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // Sends all but the bytes after its bare count, then waits within
        // the program's time-out for more.
        Poco::Net::StreamSocket slow(Poco::Net::SocketAddress("127.0.0.1", c.number));
        const std::string sent = c.head + "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(c.body.size()) +
                                 "\r\n\r\n" + upToBareCount(c.body, kSlow);
        ASSERT_EQ(static_cast<int>(sent.size()), slow.sendBytes(sent.data(), static_cast<int>(sent.size())));
        // Jobs come while the slow body is read, the later ones well after its
        // bare count has arrived.
        JobClient client(_program.clientPort(), true);
        for (int i = 0; i < 8; ++i) {
            const auto reply = client.runJobAsync(*small);
            ASSERT_FALSE(reply->getStatus()) << "job " << i << ": " << reply->getError();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    }
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, JobsWhoseExchangesEachFitRunOneAfterAnother) {
    // Small enough that the runs stay quick under the sanitizers too.
    constexpr int kBudget = 4 * kMiB;
    constexpr int kPastHalf = kBudget / 8 * 5;
    start(kBudget);
    const struct {
        const char* what;
        StandInEngine::Results results;
        std::vector<TaskShape> tasks;
        int runs;
    } cases[] = {
        // Each job's outputs pass half the bound: the one before must have
        // given its share back by its reply.
        {"outputs returned with their elements", StandInEngine::Results::Complete, {TaskShape{16, {kPastHalf}}}, 6},
        {"outputs returned as bare counts", StandInEngine::Results::Counts, {TaskShape{16, {kPastHalf}}}, 6},
        // Inputs and outputs together pass the bound; each exchange fits it.
        {"four tasks of an eighth of the bound in and out", StandInEngine::Results::Complete,
         std::vector<TaskShape>(4, TaskShape{kBudget / 8, {kBudget / 8}}), 1},
        {"one task of nearly the bound in and out", StandInEngine::Results::Counts,
         {TaskShape{kBudget - kMiB, {kBudget - kMiB}}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        engine(c.results);
        JobClient client(_program.clientPort(), true);
        for (int i = 0; i < c.runs; ++i) {
            auto job = lengthOnlyJob("run" + std::to_string(i), c.tasks, 60);
            const Outcome outcome = outcomeOf(client.runJob(*job));
            ASSERT_EQ(vexa_server::EXECUTION_SUCCESS, outcome.status) << "run " << i << ": " << outcome.error;
        }
    }
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, AJobOfOneLargeGroupGetsItsResults) {
    constexpr int kBudget = 8 * kMiB;
    // As many tasks as the program reads within nine tenths of the bound.
    const auto jobOf = [](int tasks) { return JobClient::scaleJob("large group", kModule, tasks, 1); };
    const auto costOf = [](const std::string& body, auto read) {
        const std::uint64_t ample = std::uint64_t(1) << 40;
        vexa_server::ReadBudget::Scope budget(ample);
        std::istringstream in(body);
        read(in);
        return ample - vexa_server::ReadBudget::remaining();
    };
    const auto readJob = [](std::istream& in) { return vexa_server::Job::deserializeBinary(in, true); };
    const auto readResults = [](std::istream& in) {
        return vexa_server::TaskGroupResultList::deserializeBinary(in, true);
    };
    const std::uint64_t perTask = costOf(bytesOf(*jobOf(2000)), readJob) / 2000;
    const int tasks = static_cast<int>(kBudget / 10 * 9 / perTask);
    auto job = jobOf(tasks);
    ASSERT_LT(costOf(bytesOf(*job), readJob), static_cast<std::uint64_t>(kBudget));
    {
        // The engine's results for the job cost more than the bound.
        StandInEngine probe(true);
        vexa_server::TaskList list(1, job->getJobName(), job->getUuid(), 1, 1, 1, 1, 1, 1, 0, 0);
        for (const auto& task : job->getTaskList()) list.addTask(task, 0);
        auto results = probe.makeResults(list, StandInEngine::Results::Complete);
        ASSERT_GT(costOf(bytesOf(*results), readResults), static_cast<std::uint64_t>(kBudget));
    }
    job->setMaxRunTime(120);
    start(kBudget, tasks);
    engine(StandInEngine::Results::Complete);
    JobClient client(_program.clientPort(), true, 300);
    const auto reply = client.runJob(*job);
    const Outcome outcome = outcomeOf(reply);
    ASSERT_EQ(vexa_server::EXECUTION_SUCCESS, outcome.status) << outcome.error;
    auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
    EXPECT_EQ(static_cast<std::size_t>(tasks), result->getTaskResultList()->getTaskResultList().size());
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, AResultListRefusedFailsItsGroupAtOnceWithTheReason) {
    constexpr int kBudget = 16 * kMiB;
    // An output the job sends with its elements, as large as its engine may
    // return it.
    constexpr int kData = kBudget / 2 + 64 * 1024;
    start(kBudget);
    engine(StandInEngine::Results::Nothing);
    const struct {
        const char* what;
        // The engine's list for the taken group, as it goes to the program.
        std::string (*body)(StandInEngine& engine, vexa_server::TaskList& list);
        std::string reason;
    } cases[] = {
        {"cut short",
         [](StandInEngine& engine, vexa_server::TaskList& list) {
             const std::string whole = bytesOf(*engine.makeResults(list, StandInEngine::Results::Complete));
             return whole.substr(0, whole.size() - 8);
         },
         "Unexpected exception"},
        {"with a bare count beyond the bound",
         [](StandInEngine& engine, vexa_server::TaskList& list) {
             auto results = engine.makeResults(list, StandInEngine::Results::Complete);
             // The output the job sent with its elements comes back as a count
             // that does not fit beside the job's own share.
             auto& parameters = results->getTaskResultList()[0]->getParameterList();
             parameters.back()->setValue(countOnly(kData, "data"));
             return bytesOf(*results);
         },
         "Length-only arrays held by live jobs would exceed max.request.size"},
    };
    JobClient client(_program.clientPort(), true);
    std::size_t taken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto job = lengthOnlyJob("refused", {{16, {kBudget / 2}, kData}}, 600);
        const auto accepted = client.runJobAsync(*job);
        ASSERT_FALSE(accepted->getStatus()) << accepted->getError();
        const std::string uuid = std::dynamic_pointer_cast<vexa_server::JobStatus>(accepted->getEntity())->getUuid();
        const auto lists = takenLists(++taken);
        ASSERT_EQ(taken, lists.size());

        const std::string body = c.body(_engine->standIn(), *lists.back());
        const HttpReply posted = request(_program.enginePort(), "POST", "binary/upload_task_result_list", body);
        const Envelope refusal = readEnvelope(posted.body, true);
        EXPECT_TRUE(refusal.failed);
        EXPECT_NE(std::string::npos, refusal.message.find(c.reason)) << refusal.message;

        // Its group fails with the reason; the job need not wait for its
        // run-time limit.
        std::shared_ptr<vexa_server::JobStatus> status;
        ASSERT_TRUE(vexa_test::eventually(
            [&] {
                status = std::dynamic_pointer_cast<vexa_server::JobStatus>(client.jobStatus(uuid)->getEntity());
                return status && status->getExecutionStatus() == vexa_server::EXECUTION_FAILED;
            },
            std::chrono::seconds(60)));
        EXPECT_NE(std::string::npos, status->getExecutionError().find("Some tasks execution is failed"))
            << status->getExecutionError();
        const auto taskStatuses = status->getTaskStatusList()->getTaskStatusList();
        ASSERT_EQ(1u, taskStatuses.size());
        const std::string taskError = taskStatuses[0]->getExecutionError();
        EXPECT_NE(std::string::npos, taskError.find("Failed to set task group result Error: ")) << taskError;
        EXPECT_NE(std::string::npos, taskError.find(c.reason)) << taskError;
    }
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, AnAdmittedJobGetsWhatItsEngineReturnsInEveryFraming) {
    constexpr int kBudget = 4 * kMiB;
    start(kBudget);
    engine(StandInEngine::Results::Nothing);
    const struct {
        const char* what;
        Framing framing;
    } cases[] = {
        {"with a Content-Length", Framing::ContentLength},
        {"chunked", Framing::Chunked},
        {"unframed", Framing::Unframed},
    };
    JobClient client(_program.clientPort(), true);
    std::size_t taken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Its input and its length-only output each fit; the engine returns
        // both, beyond the bound.
        auto job = lengthOnlyJob("echoed", {{kBudget / 8 * 3, {kBudget / 4 * 3}}}, 600);
        const std::string uuid = accepted(client, *job);
        const auto lists = takenLists(++taken);
        ASSERT_EQ(taken, lists.size());
        const auto results = _engine->standIn().makeResults(*lists.back(), StandInEngine::Results::Complete);
        const std::string body = bytesOf(*results);
        ASSERT_GT(body.size(), static_cast<std::size_t>(kBudget));

        const Envelope reply = readEnvelope(postResults(_program.enginePort(), body, c.framing).body, true);
        EXPECT_FALSE(reply.failed) << reply.message;
        const auto status = endedStatus(client, uuid);
        ASSERT_TRUE(status);
        EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, status->getExecutionStatus()) << status->getExecutionError();
        const auto kept = taskResults(client, uuid);
        ASSERT_EQ(1u, kept.size());
        EXPECT_TRUE(bytesOf(*kept[0]) == bytesOf(*results->getTaskResultList()[0])) << "not the engine's bytes";
    }
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, ReturnedValuesTheJobDidNotDeclareFailTheirTasks) {
    constexpr int kBudget = 8 * kMiB;
    constexpr int kTasks = 12;
    start(kBudget);
    // Outputs the engine returns with their elements, as large as the bound
    // lets a list be read in a few of them.
    constexpr int kOutput = 64 * 1024;
    const struct {
        const char* what;
        StandInEngine::Results results;
        // The length of each task's output.
        int output;
        // The parameter the failure names.
        const char* parameter;
    } cases[] = {
        // Kept, all of them together would be many times the bound.
        {"outputs returned larger", StandInEngine::Results::Larger, 16, "out1"},
        {"outputs returned as another type", StandInEngine::Results::OtherType, 16, "out1"},
        {"outputs returned many times", StandInEngine::Results::Repeated, kOutput, "out1"},
        {"a parameter without a value and with a long description beside them",
         StandInEngine::Results::Described, 16, "extra"},
    };
    JobClient client(_program.clientPort(), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandInEngine& standIn = engine(c.results);
        standIn.setLargerOutputs(kBudget - kMiB);
        standIn.setRepeats((kBudget - kMiB) / kOutput);
        standIn.setExtraDescription(kBudget - kMiB);
        const std::string text = "Failed to set task result Error: Returned value of kernel parameter " +
                                 std::string(c.parameter) + " differs from the job's value in data type or length";
        // Each task is a group of its own; its input comes back as it went.
        auto job = lengthOnlyJob("undeclared", std::vector<TaskShape>(kTasks, TaskShape{16, {c.output}}), 600);
        const pid_t pid = _program.process().pid();
        vexa_test::resetPeak(pid);
        const long rssBefore = vexa_test::statusKiB(pid, "VmRSS");
        const std::string uuid = accepted(client, *job);
        const auto status = endedStatus(client, uuid);
        ASSERT_TRUE(status);
        const long long growth = (vexa_test::statusKiB(pid, "VmHWM") - rssBefore) * 1024LL;

        EXPECT_EQ(vexa_server::EXECUTION_FAILED, status->getExecutionStatus());
        const auto taskStatuses = status->getTaskStatusList()->getTaskStatusList();
        EXPECT_EQ(static_cast<std::size_t>(kTasks), taskStatuses.size());
        for (const auto& taskStatus : taskStatuses) {
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, taskStatus->getExecutionStatus());
            EXPECT_NE(std::string::npos, taskStatus->getExecutionError().find(text)) << taskStatus->getExecutionError();
        }
        const auto kept = taskResults(client, uuid);
        EXPECT_EQ(static_cast<std::size_t>(kTasks), kept.size());
        for (const auto& taskResult : kept) {
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, taskResult->getExecutionStatus());
            EXPECT_NE(std::string::npos, taskResult->getExecutionError().find(text)) << taskResult->getExecutionError();
            EXPECT_TRUE(taskResult->getParameterList().empty());
        }
        if (vexa_test::kMemoryMeasured) {
            EXPECT_LT(growth, 3LL * kBudget) << "peak growth " << growth * 1.0 / kBudget << " x M";
        }
    }
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, ValuesTheJobDidNotDeclareFailTheirTasksBeforeAnyShareIsTaken) {
    constexpr int kBudget = 16 * kMiB;
    // An output the job sends with its elements, half the bound and more.
    constexpr int kData = kBudget / 2 + 64 * 1024;
    // Both tasks in one group.
    start(kBudget, 2);
    engine(StandInEngine::Results::Nothing);
    JobClient client(_program.clientPort(), true);
    auto job = lengthOnlyJob("undeclared counts", {{16, {kBudget / 2}, kData}, {16, {16}}}, 600);
    const std::string uuid = accepted(client, *job);
    const auto lists = takenLists(1);
    ASSERT_EQ(1u, lists.size());

    // Each task returns a bare count of another length than the job sent:
    // the list is read (its bare counts fit the bound), but their shares
    // together would not fit beside the job's half of the bound.
    auto results = _engine->standIn().makeResults(*lists.back(), StandInEngine::Results::Complete);
    results->getTaskResultList()[0]->getParameterList().back()->setValue(countOnly(kBudget / 4, "data"));
    results->getTaskResultList()[1]->getParameterList().back()->setValue(countOnly(kBudget / 4 + kMiB, "out1"));
    const Envelope reply = readEnvelope(
        request(_program.enginePort(), "POST", "binary/upload_task_result_list", bytesOf(*results)).body, true);
    EXPECT_FALSE(reply.failed) << "refused for a share: " << reply.message;

    const auto status = endedStatus(client, uuid);
    ASSERT_TRUE(status);
    EXPECT_EQ(vexa_server::EXECUTION_FAILED, status->getExecutionStatus());
    const auto taskStatuses = status->getTaskStatusList()->getTaskStatusList();
    ASSERT_EQ(2u, taskStatuses.size());
    const char* const names[] = {"data", "out1"};
    for (std::size_t t = 0; t < 2; ++t) {
        EXPECT_NE(std::string::npos, taskStatuses[t]->getExecutionError().find(
                                         "Returned value of kernel parameter " + std::string(names[t]) + " differs"))
            << taskStatuses[t]->getExecutionError();
    }
    // One warning for the list, however many of its tasks failed.
    const std::string warning = "Task results failed for returned values. Job name undeclared counts uuid : " +
                                uuid + " group id: ";
    const std::string log = _program.log();
    std::size_t warnings = 0;
    for (std::size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1)) ++warnings;
    EXPECT_EQ(1u, warnings) << log;
    EXPECT_NE(std::string::npos, log.find(" tasks: 2", log.find(warning))) << log;
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, AGroupFailedByARefusedListRefusesLaterOnes) {
    start(4 * kMiB);
    engine(StandInEngine::Results::Nothing);
    JobClient client(_program.clientPort(), true);
    // Two groups: the second keeps the job running after the first failed.
    auto job = lengthOnlyJob("refused, then good", {{16, {16}}, {16, {16}}}, 600);
    const std::string uuid = accepted(client, *job);
    const auto lists = takenLists(2);
    ASSERT_EQ(2u, lists.size());
    StandInEngine& engine = _engine->standIn();
    const std::string first = bytesOf(*engine.makeResults(*lists[0], StandInEngine::Results::Complete));
    const auto post = [&](const std::string& body) {
        return readEnvelope(request(_program.enginePort(), "POST", "binary/upload_task_result_list", body).body, true);
    };

    EXPECT_TRUE(post(first.substr(0, first.size() - 8)).failed);
    const Envelope later = post(first);
    EXPECT_TRUE(later.failed);
    EXPECT_NE(std::string::npos, later.message.find("Failed to set task group result. Task group has failed"))
        << later.message;
    const Envelope other = post(bytesOf(*engine.makeResults(*lists[1], StandInEngine::Results::Complete)));
    EXPECT_FALSE(other.failed) << other.message;

    const auto status = endedStatus(client, uuid);
    ASSERT_TRUE(status);
    EXPECT_EQ(vexa_server::EXECUTION_FAILED, status->getExecutionStatus());
    // Each task once, in the status and in the result.
    std::vector<std::string> statusNames;
    const auto statusList = status->getTaskStatusList();
    for (const auto& taskStatus : statusList->getTaskStatusList()) statusNames.push_back(taskStatus->getTaskName());
    std::vector<std::string> resultNames;
    for (const auto& taskResult : taskResults(client, uuid)) resultNames.push_back(taskResult->getTaskName());
    std::sort(statusNames.begin(), statusNames.end());
    std::sort(resultNames.begin(), resultNames.end());
    const std::vector<std::string> each{"task0", "task1"};
    EXPECT_EQ(each, statusNames);
    EXPECT_EQ(each, resultNames);
    EXPECT_EQ(0, _program.stop());
}

TEST_F(LengthOnlyProgram, ASynchronousRunWhoseReplyCannotBeSentKeepsItsResultAndShare) {
    constexpr int kBudget = 16 * kMiB;
    constexpr int kPastHalf = kBudget / 8 * 5;
    // Long enough that the result cannot expire while the test looks at it.
    _program.keys()["max.jobresult.cashe.time"] = "120";
    start(kBudget);
    engine(StandInEngine::Results::Nothing);
    const auto shaped = [](const std::string& name) { return lengthOnlyJob(name, {TaskShape{16, {kPastHalf}}}, 60); };

    // The client goes (a reset: every send to it fails) while its job runs.
    Poco::Net::StreamSocket client(Poco::Net::SocketAddress("127.0.0.1", _program.clientPort()));
    const std::string body = bytesOf(*shaped("reset"));
    const std::string sent = "POST /binary/run_job HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(static_cast<int>(sent.size()), client.sendBytes(sent.data(), static_cast<int>(sent.size())));
    const auto lists = takenLists(1);
    ASSERT_EQ(1u, lists.size());
    const std::string uuid = lists.back()->getJobUuid();
    client.setLinger(true, 0);
    client.close();
    const HttpReply posted =
        request(_program.enginePort(), "POST", "binary/upload_task_result_list",
                bytesOf(*_engine->standIn().makeResults(*lists.back(), StandInEngine::Results::Counts)));
    ASSERT_FALSE(readEnvelope(posted.body, true).failed) << readEnvelope(posted.body, true).message;

    const std::string failed = "RunJobRequestHandler:Warning:Run job reply to client IP : 127.0.0.1 could not be "
                               "sent; the result is kept for a job result request. Job name : reset uuid: " + uuid;
    const std::string processed = "has been processed. Job name : reset uuid: " + uuid;
    ASSERT_TRUE(vexa_test::eventually(
        [&] {
            const std::string log = _program.log();
            return log.find(failed) != std::string::npos || log.find(processed) != std::string::npos;
        },
        std::chrono::seconds(60)))
        << _program.log();
    EXPECT_EQ(std::string::npos, _program.log().find(processed)) << _program.log();

    // While the result stays its bare count still holds its share: a job of
    // the same outputs does not fit beside it.
    JobClient jobs(_program.clientPort(), true);
    const auto refused = jobs.runJobAsync(*shaped("beside"));
    EXPECT_TRUE(refused->getStatus());
    EXPECT_NE(std::string::npos, refused->getError().find("Length-only arrays held by live jobs would exceed"))
        << refused->getError();

    const Outcome fetched = outcomeOf(jobs.jobResult(uuid));
    EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, fetched.status) << fetched.error;
    // Handed out now: its share is back.
    const auto accepted = jobs.runJobAsync(*shaped("after"));
    EXPECT_FALSE(accepted->getStatus()) << accepted->getError();
    EXPECT_EQ(0, _program.stop());
}

}  // namespace
