// The real program with stand-in engines whose result lists do not answer
// their groups as the groups were sent: a list's n-th result and status answer
// the group's n-th task, each task is once in its job's result and status,
// under its own name, and a list is held to its group in time linear in it,
// whatever the order of its parameters.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineProgram.h"
#include "catalogue/EngineHTTPClient.h"
#include "master/ReturnedValueCheck.h"
#include "model/DataType.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskResult.h"
#include "model/TaskResultList.h"
#include "model/TaskStatus.h"
#include "model/TaskStatusList.h"
#include "model/ValueInt.h"
#include "tests/server/JobClient.h"

namespace {

using vexa_server::ReturnedValueCheck;
using vexa_test::StandInEngine;

constexpr int kMiB = 1 << 20;
const char* const kModule = "results";

class ResultListProgram : public EngineProgram {
protected:
    ResultListProgram() : EngineProgram(kModule) {}
};

TEST_F(ResultListProgram, EachTaskIsOnceInItsJobUnderItsOwnNameWhateverTheEngineReturns) {
    // One group of both tasks of each job.
    start(16 * kMiB, 2);
    StandInEngine& standIn = engine(StandInEngine::Results::Complete);
    standIn.setRepeats(3);
    const std::string refused = "Failed to set task group result Error: Exception: " + ReturnedValueCheck::kSurplusText;
    const struct {
        const char* what;
        StandInEngine::Results results;
        // The end of each task's error text; empty for a task that succeeds.
        std::vector<std::string> errors;
    } cases[] = {
        {"in the tasks' order", StandInEngine::Results::Complete, {"", ""}},
        {"in reverse order", StandInEngine::Results::Reversed,
         {"Failed to set task result Error: " + ReturnedValueCheck::otherResultText("task1"),
          "Failed to set task result Error: " + ReturnedValueCheck::otherResultText("task0")}},
        {"named after no task of the group", StandInEngine::Results::Renamed,
         {"Failed to set task result Error: " + ReturnedValueCheck::otherResultText("bogus-task0"),
          "Failed to set task result Error: " + ReturnedValueCheck::otherResultText("bogus-task1")}},
        {"each result and status followed by more of its name", StandInEngine::Results::RepeatedEntries,
         {refused, refused}},
        {"each status followed by more of its name", StandInEngine::Results::RepeatedStatuses, {refused, refused}},
    };
    JobClient client(_program.clientPort(), true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standIn.setResults(c.results);
        auto job = JobClient::scaleJob("pairs", kModule, 2, 4);
        const auto reply = client.runJob(*job);
        ASSERT_FALSE(reply->getStatus()) << reply->getError();
        const auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
        ASSERT_TRUE(result);
        const auto status =
            std::dynamic_pointer_cast<vexa_server::JobStatus>(client.jobStatus(result->getUuid())->getEntity());
        ASSERT_TRUE(status);
        const bool fails = c.errors != std::vector<std::string>{"", ""};
        EXPECT_EQ(fails ? vexa_server::EXECUTION_FAILED : vexa_server::EXECUTION_SUCCESS,
                  result->getExecutionStatus())
            << result->getExecutionError();

        const auto taskResults = result->getTaskResultList()->getTaskResultList();
        const auto taskStatuses = status->getTaskStatusList()->getTaskStatusList();
        std::vector<std::string> resultNames;
        for (const auto& taskResult : taskResults) resultNames.push_back(taskResult->getTaskName());
        std::vector<std::string> statusNames;
        for (const auto& taskStatus : taskStatuses) statusNames.push_back(taskStatus->getTaskName());
        const std::vector<std::string> tasks{"task0", "task1"};
        EXPECT_EQ(tasks, resultNames);
        ASSERT_EQ(tasks, statusNames);
        for (std::size_t t = 0; t < tasks.size(); ++t) {
            SCOPED_TRACE(tasks[t]);
            if (c.errors[t].empty()) {
                EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, taskResults[t]->getExecutionStatus());
                EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, taskStatuses[t]->getExecutionStatus());
                EXPECT_EQ(2u, taskResults[t]->getParameterList().size());
                continue;
            }
            for (const auto& error : {taskResults[t]->getExecutionError(), taskStatuses[t]->getExecutionError()}) {
                EXPECT_EQ(error.size() - c.errors[t].size(), error.rfind(c.errors[t])) << error;
            }
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, taskResults[t]->getExecutionStatus());
            EXPECT_EQ(vexa_server::EXECUTION_FAILED, taskStatuses[t]->getExecutionStatus());
            EXPECT_TRUE(taskResults[t]->getParameterList().empty());
            // The engine's address, also on a status made in place of one
            // that named another task (a refused list left none).
            if (c.errors[t] != refused) {
                EXPECT_EQ("127.0.0.1", taskStatuses[t]->getIpAddress());
            }
        }
    }
    EXPECT_EQ(0, _program.stop());
}

// A job of one task calling kernel "sum" of kModule with parameters Int
// inputs "p0", "p1", ...
std::shared_ptr<vexa_server::Job> manyParameterJob(const std::string& name, int parameters) {
    auto job = std::make_shared<vexa_server::Job>(name, 1, 1, 1, 1, 1, 1, 0);
    job->setMaxRunTime(600);
    auto kernel = std::make_shared<vexa_server::Kernel>("sum", kModule, "1.0", 3, "");
    for (int p = 0; p < parameters; ++p) {
        const std::string parameterName = "p" + std::to_string(p);
        auto parameter = std::make_shared<vexa_server::Parameter>(parameterName, p, vexa_server::DATA_TYPE_INT,
                                                                  vexa_server::PARAMETER_TYPE_INPUT, "");
        parameter->setValue(std::make_shared<vexa_server::ValueInt>(p, parameterName));
        kernel->addParameter(parameter);
    }
    job->addTask(std::make_shared<vexa_server::Task>("task", kernel, 1, 1, 1, 1, 1, 1, 0));
    return job;
}

TEST_F(ResultListProgram, ATaskOfManyParametersReturnedInReverseOrderIsTakenAboutAsFastAsInOrder) {
    // Looked up one by one in the task's parameters, the reverse order would
    // cost about kParameters^2 / 2 name comparisons: many seconds.
    constexpr int kParameters = 100000;
    start(64 * kMiB);
    engine(StandInEngine::Results::Nothing);
    JobClient client(_program.clientPort(), true);
    const struct {
        const char* what;
        bool reversed;
    } cases[] = {
        {"in order", false},
        {"in reverse order", true},
    };
    double seconds[2] = {0, 0};
    std::size_t taken = 0;
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.what);
        auto job = manyParameterJob(c.what, kParameters);
        const std::string uuid = accepted(client, *job);
        const auto lists = takenLists(++taken);
        ASSERT_EQ(taken, lists.size());
        auto report = _engine->standIn().makeResults(*lists.back(), StandInEngine::Results::Complete);
        if (c.reversed) {
            const auto& returned = *report->getTaskResultList()[0];
            std::vector<std::shared_ptr<vexa_server::Parameter>> parameters = returned.getParameterList();
            std::reverse(parameters.begin(), parameters.end());
            auto reversed = std::make_shared<vexa_server::TaskResult>(returned.getTaskName(), returned.getUuid(),
                                                                      parameters);
            reversed->setExecutionStatus(vexa_server::EXECUTION_SUCCESS);
            report->setTaskResult(0, reversed);
        }

        // Sent as an engine sends it, with a time-out as long as the
        // quadratic lookup would take, so that it fails by the bound below.
        vexa_server::EngineHTTPClient sender("127.0.0.1", _program.enginePort(), 600, true);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_NO_THROW(sender.uploadTaskGroupResultList(report));
        seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const auto status = endedStatus(client, uuid);
        ASSERT_TRUE(status);
        EXPECT_EQ(vexa_server::EXECUTION_SUCCESS, status->getExecutionStatus()) << status->getExecutionError();
    }
    // Reading the list costs the same both ways; the margin is wide enough
    // for a busy machine, far below what the quadratic lookup costs.
    EXPECT_LT(seconds[1], 4 * seconds[0] + 2.0) << "in order " << seconds[0] << " s, reversed " << seconds[1] << " s";
    EXPECT_EQ(0, _program.stop());
}

}  // namespace
