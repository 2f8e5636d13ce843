// An application of the client library, run as a process against the real
// server program or a stand-in master: the example program, built in this
// tree, or the copy that VEXA_RUN_JOB_PROGRAM names (the one built against
// the installed package).
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScriptedMaster.h"
#include "engine/RegisteredEngine.h"
#include "model/EntityType.h"
#include "model/ExecutionStatus.h"
#include "model/JobResult.h"
#include "model/ParameterType.h"
#include "model/TaskResult.h"
#include "model/ValueFloatArray.h"
#include "model/ValueIntArray.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/TempFolder.h"

namespace {

std::string exampleProgram() {
    const char* installed = std::getenv("VEXA_RUN_JOB_PROGRAM");
    return installed && *installed ? installed : VEXA_RUN_JOB_EXAMPLE;
}

// The byte order that the configuration written by scripts/run-server.sh
// sets: the example's default must be the same.
std::string runServerByteOrder() {
    std::ifstream script(std::string(VEXA_SOURCE_DIR) + "/scripts/run-server.sh");
    const std::string key = "communication.network.byte.order = ";
    for (std::string line; std::getline(script, line);) {
        if (line.compare(0, key.size(), key) == 0) return line.substr(key.size());
    }
    ADD_FAILURE() << "scripts/run-server.sh writes no " << key;
    return "";
}

TEST(InstalledClient, ExampleUploadsAModuleAndRunsItsJobBothWays) {
    const struct {
        const char* name;
        std::string byteOrder;  // the master's
        bool given;             // to the example; else it takes its default, without credentials
    } cases[] = {
        {"big-endian", "1", true},
        {"machine order", "0", true},
        {"as scripts/run-server.sh configures it, not given", runServerByteOrder(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool networkByteOrder = c.byteOrder != "0";
        ServerProgram program;
        program.keys()["communication.network.byte.order"] = c.byteOrder;
        if (c.given) {
            program.keys()["security.scheme"] = "basic";
            program.keys()["security.basic.username"] = "app";
            program.keys()["security.basic.password"] = "app secret";
        }
        program.start();
        RegisteredEngine engine(program.enginePort(), networkByteOrder);
        const std::string moduleFile = program.path("example.ptx");
        std::ofstream(moduleFile) << "// module code\n";

        std::vector<std::string> args = {"127.0.0.1", std::to_string(program.clientPort()), moduleFile};
        if (c.given) args.insert(args.end(), {c.byteOrder, "app", "app secret"});
        ServerProcess example(exampleProgram(), args, program.path(""));
        EXPECT_EQ(0, example.wait(60)) << example.output();
        EXPECT_NE(std::string::npos, example.output().find("runJob: status 2  x = 2 4 6 8")) << example.output();
        EXPECT_NE(std::string::npos, example.output().find("job status: 2")) << example.output();
        EXPECT_NE(std::string::npos, example.output().find("runJobAsync: status 2  x = 2 4 6 8")) << example.output();
    }
}

// An engine that gives x back as a byte array: the master fails the task, so
// the example reports the failed job and fails, reading nothing as floats.
// Its own check of x's type, for a result that carries one, is in the table
// below.
TEST(InstalledClient, ExampleRefusesAResultOfAnotherTypeFromTheEngine) {
    ServerProgram program;
    program.start();
    RegisteredEngine engine(program.enginePort(), program.networkByteOrder());
    engine.returnArraysAsBytes();
    const std::string moduleFile = program.path("example.ptx");
    std::ofstream(moduleFile) << "// module code\n";

    ServerProcess example(exampleProgram(),
                          {"127.0.0.1", std::to_string(program.clientPort()), moduleFile,
                           program.networkByteOrder() ? "1" : "0"},
                          program.path(""));
    EXPECT_EQ(1, example.wait(60)) << example.output();
    EXPECT_NE(std::string::npos, example.output().find("runJob: status 3 ")) << example.output();
    EXPECT_NE(std::string::npos, example.output().find("Some tasks execution is failed")) << example.output();
    EXPECT_EQ(std::string::npos, example.output().find(" x =")) << example.output();
}

// A master whose every reply is one successful job result that lacks a step
// of the way to x's elements, or holds x other than sent: the example says
// which and fails, rather than reading what is not there.
TEST(InstalledClient, ExampleChecksEachStepOfTheResultBeforeReadingIt) {
    using Parameters = std::vector<std::shared_ptr<vexa::Parameter>>;
    const auto x = [](const std::shared_ptr<vexa::Value>& value) {
        auto parameter = std::make_shared<vexa::Parameter>(
            "x", 1, value ? value->getDataType() : vexa::DATA_TYPE_FLOAT_ARRAY, vexa::PARAMETER_TYPE_INPUT_OUTPUT);
        if (value) parameter->setValue(value);
        return parameter;
    };
    const float three[] = {2, 4, 6};
    const int four[] = {2, 4, 6, 8};
    const struct {
        const char* name;
        bool hasTask;
        Parameters parameters;
        std::string message;
    } cases[] = {
        {"no result of the task", false, {}, "Failed to find task result by name"},
        {"no parameter x", true, {}, "Failed to find kernel parameter by name"},
        {"no value", true, {x(nullptr)}, "runJob: x came back without a value"},
        {"a length alone", true, {x(std::make_shared<vexa::ValueFloatArray>(4, "x"))},
         "runJob: x came back without data"},
        {"an int array", true, {x(std::make_shared<vexa::ValueIntArray>(four, 4, "x"))},
         "runJob: x came back as data type 7, not a float array (9)"},
        {"fewer elements", true, {x(std::make_shared<vexa::ValueFloatArray>(three, 3, "x"))},
         "runJob: x came back with 3 elements, not 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = std::make_shared<vexa::JobResult>("example job", "u-1");
        result->setExecutionStatus(vexa::EXECUTION_SUCCESS);
        if (c.hasTask) result->addTaskResult(std::make_shared<vexa::TaskResult>("scale x", "t-1", c.parameters));
        ScriptedMaster master;
        master.setReply(clienttest::envelope(false, "", vexa::ENTITY_JOB_RESULT, result, true));
        TempFolder folder;
        const std::string moduleFile = folder.path() + "/example.ptx";
        std::ofstream(moduleFile) << "// module code\n";

        ServerProcess example(exampleProgram(), {"127.0.0.1", std::to_string(master.port()), moduleFile, "1"},
                              folder.path());
        EXPECT_EQ(1, example.wait(60)) << example.output();
        EXPECT_NE(std::string::npos, example.output().find(c.message)) << example.output();
        EXPECT_EQ(std::string::npos, example.output().find(" x =")) << example.output();
    }
}

}  // namespace
