// An application of the client library, run as a process against the real
// server program: the example program, built in this tree, or the copy that
// VEXA_RUN_JOB_PROGRAM names (the one built against the installed package).
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/RegisteredEngine.h"
#include "tests/server/ServerProcess.h"
#include "tests/server/ServerProgram.h"

namespace {

std::string exampleProgram() {
    const char* installed = std::getenv("VEXA_RUN_JOB_PROGRAM");
    return installed && *installed ? installed : VEXA_RUN_JOB_EXAMPLE;
}

TEST(InstalledClient, ExampleUploadsAModuleAndRunsItsJobBothWays) {
    for (const bool networkByteOrder : {true, false}) {
        ServerProgram program;
        program.keys()["communication.network.byte.order"] = networkByteOrder ? "1" : "0";
        program.keys()["security.scheme"] = "basic";
        program.keys()["security.basic.username"] = "app";
        program.keys()["security.basic.password"] = "app secret";
        program.start();
        RegisteredEngine engine(program.enginePort(), networkByteOrder);
        const std::string moduleFile = program.path("example.ptx");
        std::ofstream(moduleFile) << "// module code\n";

        ServerProcess example(exampleProgram(),
                              {"127.0.0.1", std::to_string(program.clientPort()), moduleFile,
                               networkByteOrder ? "1" : "0", "app", "app secret"},
                              program.path(""));
        EXPECT_EQ(0, example.wait(60)) << example.output();
        EXPECT_NE(std::string::npos, example.output().find("runJob: status 2  x = 2 4 6 8")) << example.output();
        EXPECT_NE(std::string::npos, example.output().find("job status: 2")) << example.output();
        EXPECT_NE(std::string::npos, example.output().find("runJobAsync: status 2  x = 2 4 6 8")) << example.output();
    }
}

}  // namespace
