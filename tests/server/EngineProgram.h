#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ProgramEngine.h"
#include "ServerProgram.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskResultList.h"
#include "tests/server/JobClient.h"
#include "tests/support/Eventually.h"

// The program with one module (type 3) in its catalogue, started with the
// given "max.request.size" and "task.per.device", and on demand a stand-in
// engine registered with it; jobs go through a JobClient of the test's.
class EngineProgram : public ::testing::Test {
protected:
    explicit EngineProgram(std::string module) : _module(std::move(module)) {}

    void start(long long maxRequestSize, int tasksPerDevice = 1) {
        _program.database().execute("INSERT INTO module (name, version, type) VALUES ('" + _module + "', '1.0', 3)");
        _program.keys()["max.request.size"] = std::to_string(maxRequestSize);
        _program.keys()["task.per.device"] = std::to_string(tasksPerDevice);
        _program.keys()["communication.timeout"] = "30";
        _program.start();
        ASSERT_TRUE(_program.networkByteOrder());
    }

    // Replaces the engine of an earlier call, which first reports itself off.
    vexa_test::StandInEngine& engine(vexa_test::StandInEngine::Results results) {
        if (_engine) _engine->report(false);
        _engine.reset(new ProgramEngine(_program.enginePort(), true));
        _engine->standIn().setResults(results);
        return _engine->standIn();
    }

    // The task lists the engine has taken once there are count of them.
    std::vector<std::shared_ptr<vexa_server::TaskList>> takenLists(std::size_t count) {
        EXPECT_TRUE(vexa_test::eventually([&] { return _engine->standIn().taskLists().size() >= count; },
                                          std::chrono::seconds(60)));
        return _engine->standIn().taskLists();
    }

    // The job's status once it has ended (null when it does not end within
    // a minute).
    std::shared_ptr<vexa_server::JobStatus> endedStatus(JobClient& client, const std::string& uuid) {
        std::shared_ptr<vexa_server::JobStatus> status;
        const bool ended = vexa_test::eventually(
            [&] {
                status = std::dynamic_pointer_cast<vexa_server::JobStatus>(client.jobStatus(uuid)->getEntity());
                return status && (status->getExecutionStatus() == vexa_server::EXECUTION_SUCCESS ||
                                  status->getExecutionStatus() == vexa_server::EXECUTION_FAILED);
            },
            std::chrono::seconds(60));
        return ended ? status : nullptr;
    }

    // The UUID of a job the program accepted to run.
    static std::string accepted(JobClient& client, vexa_server::Job& job) {
        const auto reply = client.runJobAsync(job);
        if (reply->getStatus()) throw std::runtime_error("job refused: " + reply->getError());
        return std::dynamic_pointer_cast<vexa_server::JobStatus>(reply->getEntity())->getUuid();
    }

    // The task results of the job's result.
    static std::vector<std::shared_ptr<vexa_server::TaskResult>> taskResults(JobClient& client,
                                                                             const std::string& uuid) {
        auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(client.jobResult(uuid)->getEntity());
        if (!result) throw std::runtime_error("no job result");
        return result->getTaskResultList()->getTaskResultList();
    }

    const std::string _module;
    ServerProgram _program;
    std::unique_ptr<ProgramEngine> _engine;
};
