// The shares of the bound on zero-filled buffers that the master takes for
// the arrays sent as bare counts that it keeps: what a job and an engine's
// results are charged, and when their shares go back.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "master/JobManager.h"
#include "master/LengthOnlyShare.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "model/DataType.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/ReadBudget.h"
#include "model/SerializedForm.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/ValueByteArray.h"
#include "tests/master/JobTestSupport.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/Eventually.h"

namespace {

using vexa_server::LengthOnlyShare;
using vexa_server::ReadBudget;

// A byte array: with its elements, or (bare) sent as its length alone, as a
// value that has given up its buffer is written.
std::shared_ptr<vexa_server::Parameter> byteArray(const std::string& name, int order, int bytes, bool bare) {
    const int type = order == 0 ? vexa_server::PARAMETER_TYPE_INPUT : vexa_server::PARAMETER_TYPE_OUTPUT;
    auto parameter = std::make_shared<vexa_server::Parameter>(name, order, vexa_server::DATA_TYPE_BYTE_ARRAY, type, "");
    auto value = std::make_shared<vexa_server::ValueByteArray>(bytes, name);
    if (bare) value->freeHostMemory();
    parameter->setValue(value);
    return parameter;
}

// One array of a task: its size and whether it travels as a bare count.
struct Array {
    int bytes;
    bool bare;
};

std::vector<std::shared_ptr<vexa_server::Parameter>> parametersOf(const std::vector<Array>& arrays) {
    std::vector<std::shared_ptr<vexa_server::Parameter>> parameters;
    for (std::size_t i = 0; i < arrays.size(); ++i) {
        parameters.push_back(byteArray("p" + std::to_string(i), static_cast<int>(i), arrays[i].bytes, arrays[i].bare));
    }
    return parameters;
}

// entity as the master reads it from a body: bare counts come back as
// zero-filled buffers.
template <class T>
std::shared_ptr<T> asRead(vexa_server::Entity& entity) {
    ReadBudget::Scope budget(std::uint64_t(1) << 30);
    std::istringstream in(vexa_server::SerializedForm::of(entity, true));
    return T::deserializeBinary(in, true);
}

// A job of one task per entry of tasks, calling "fill" of the type-3 test
// module, as the master reads it.
std::shared_ptr<vexa_server::Job> jobOf(const std::vector<std::vector<Array>>& tasks) {
    auto job = jobtest::makeJob("shares");
    for (std::size_t t = 0; t < tasks.size(); ++t) {
        auto kernel = std::make_shared<vexa_server::Kernel>("fill", jobtest::kTypeModule[3], "1.0", 3, "");
        for (const auto& parameter : parametersOf(tasks[t])) kernel->addParameter(parameter);
        jobtest::addTask(*job, "t" + std::to_string(t), kernel);
    }
    return asRead<vexa_server::Job>(*job);
}

// An engine's result list of one task result per entry of results, as the
// master reads it.
std::shared_ptr<vexa_server::TaskGroupResultList> resultsOf(const std::vector<std::vector<Array>>& results) {
    vexa_server::TaskGroupResultList list(1, "shares", "uuid");
    for (std::size_t t = 0; t < results.size(); ++t) {
        const std::string name = "t" + std::to_string(t);
        list.addTaskResult(std::make_shared<vexa_server::TaskResult>(name, "", parametersOf(results[t])));
    }
    return asRead<vexa_server::TaskGroupResultList>(list);
}

}  // namespace

TEST(LengthOnlyShare, AJobHoldsEveryZeroFilledBufferOfItsValues) {
    auto job = jobOf({{{4, false}, {100, true}}, {{200, true}, {8, false}}});
    auto global = std::make_shared<vexa_server::ValueByteArray>(50, "g");
    global->freeHostMemory();
    vexa_server::Job withGlobal("globals", 1, 1, 1, 1, 1, 1, 0);
    withGlobal.addGlobalValue(global);
    const auto globals = asRead<vexa_server::Job>(withGlobal);

    const std::uint64_t before = ReadBudget::held();
    {
        const ReadBudget::Hold share = LengthOnlyShare::ofJob(*job);
        EXPECT_EQ(300u, share.bytes());
        EXPECT_EQ(before + 300, ReadBudget::held());
        EXPECT_EQ(50u, LengthOnlyShare::ofJob(*globals).bytes());
    }
    EXPECT_EQ(before, ReadBudget::held());

    vexa_test::ConfigKey limit("max.request.size", std::to_string(before + 299));
    try {
        LengthOnlyShare::ofJob(*job);
        FAIL() << "a share beyond the bound was taken";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(LengthOnlyShare::kRefusedText, e.message());
    }
    EXPECT_EQ(before, ReadBudget::held());
}

TEST(LengthOnlyShare, AResultIsChargedOnlyForBuffersItsJobDoesNotHold) {
    // Task 0: an input of 4 bytes with its elements and an output of 100
    // sent bare; task 1: an output of 200 sent bare.
    auto job = jobOf({{{4, false}, {100, true}}, {{200, true}}});
    vexa_server::TaskList list(1, "shares", job->getUuid(), 1, 1, 1, 1, 1, 1, 0, 0);
    for (const auto& task : job->getTaskList()) list.addTask(task, 0);
    const struct {
        const char* what;
        std::vector<std::vector<Array>> results;
        std::uint64_t charged;
        std::uint64_t covered;
    } cases[] = {
        {"each output back as its own", {{{4, false}, {100, true}}, {{200, true}}}, 0, 300},
        {"outputs back with their elements", {{{4, false}, {100, false}}, {{200, false}}}, 0, 0},
        {"an output of another size", {{{4, false}, {150, true}}, {{200, true}}}, 150, 200},
        {"an input the job sent with its elements", {{{4, true}, {100, true}}, {{200, true}}}, 4, 300},
        {"a result beyond the group's tasks", {{{4, false}, {100, true}}, {{200, true}}, {{200, true}}}, 200, 300},
        {"results in another order", {{{200, true}}, {{4, false}, {100, true}}}, 300, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = resultsOf(c.results);
        const std::uint64_t before = ReadBudget::held();
        std::uint64_t covered = 0;
        const ReadBudget::Hold share = LengthOnlyShare::ofResult(*result, list, covered);
        EXPECT_EQ(c.charged, share.bytes());
        EXPECT_EQ(before + c.charged, ReadBudget::held());
        EXPECT_EQ(c.covered, covered);
    }
}

TEST(LengthOnlyShare, AResultBeyondTheBoundIsRefusedAndCoversNothing) {
    auto job = jobOf({{{100, true}}, {{200, true}}});
    vexa_server::TaskList list(1, "shares", job->getUuid(), 1, 1, 1, 1, 1, 1, 0, 0);
    for (const auto& task : job->getTaskList()) list.addTask(task, 0);
    const auto result = resultsOf({{{100, true}}, {{250, true}}});
    const std::uint64_t before = ReadBudget::held();
    vexa_test::ConfigKey limit("max.request.size", std::to_string(before + 249));
    std::uint64_t covered = 7;
    try {
        LengthOnlyShare::ofResult(*result, list, covered);
        FAIL() << "a share beyond the bound was taken";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ(LengthOnlyShare::kRefusedText, e.message());
    }
    EXPECT_EQ(7u, covered);
    EXPECT_EQ(before, ReadBudget::held());
}

class JobShare : public ::testing::TestWithParam<vexa_test::StandInEngine::Results> {
protected:
    void SetUp() override {
        jobtest::startMaster();
        jobtest::disableAllEngines();
    }
};

// The engine returns the job's output with its elements or as a bare count;
// the test reads its results back as the engine port does.
TEST_P(JobShare, GoesBackAsTheJobEndsAndWhatItsResultKeepsGoesWithTheResult) {
    constexpr int kOutput = 64 << 10;
    jobtest::Engine engine;
    engine.setResults(jobtest::Engine::Results::Hold);
    engine.standIn().setResults(GetParam());
    const bool bare = GetParam() == vexa_test::StandInEngine::Results::Counts;
    auto job = jobOf({{{16, false}, {kOutput, true}}});

    const std::uint64_t before = ReadBudget::held();
    auto jobManager = jobtest::submit(job);
    EXPECT_EQ(before + kOutput, ReadBudget::held());
    std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> held;
    ASSERT_TRUE(vexa_test::eventually([&] {
        for (auto& result : engine.takeHeld()) held.push_back(result);
        return !held.empty();
    }));
    jobtest::postResult(asRead<vexa_server::TaskGroupResultList>(*held[0]), "127.0.0.1");
    // Covered by the job's own share: nothing more is taken (the job may
    // have ended already).
    EXPECT_LE(ReadBudget::held(), before + kOutput);

    ASSERT_TRUE(jobtest::waitForEnd(*jobManager));
    ASSERT_EQ(vexa_server::EXECUTION_SUCCESS, jobManager->getStatus());
    // The job manager still lives: its share went back as the end was
    // published, but for what its result's values keep.
    EXPECT_EQ(before + (bare ? kOutput : 0), ReadBudget::held());
    vexa_server::MasterManager::getInstance()->getJobResultManager()->removeJobResult(job->getUuid());
    EXPECT_EQ(before, ReadBudget::held());
}

INSTANTIATE_TEST_SUITE_P(ResultsOfTheEngine, JobShare,
                         ::testing::Values(vexa_test::StandInEngine::Results::Complete,
                                           vexa_test::StandInEngine::Results::Counts),
                         [](const ::testing::TestParamInfo<vexa_test::StandInEngine::Results>& info) {
                             return info.param == vexa_test::StandInEngine::Results::Counts ? "OutputsAsCounts"
                                                                                           : "OutputsWithElements";
                         });
