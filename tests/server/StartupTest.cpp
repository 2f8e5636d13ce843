#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "tests/server/ServerProgram.h"

namespace {

const std::vector<std::string> kWorkerStartLines = {
    "MasterTaskGroupManager:Information:Run task group process thread",
    "MasterJobManager:Information:Run job manager process thread",
    "MasterJobResultManager:Information:Run job result manager process thread",
    "MasterMonitor:Information:Run engines status monitor thread",
};

}  // namespace

TEST(ProgramStart, FailedStepIsLoggedAndEndsWith70BeforeAnyPortOpens) {
    struct Case {
        std::string name;
        std::function<void(ServerProgram&)> arrange;
        std::vector<std::string> logLines;  // each must appear in the log
        bool workersStarted;
    };
    const std::vector<Case> cases = {
        {"database file missing",
         [](ServerProgram& p) { p.keys()["db.path"] = p.path("data/absent.db"); },
         {"VexaServer:Information:Load data from database",
          "VexaServer:Error:Data manager error. File not found: Catalogue database does not exist: "},
         false},
        {"db.path missing", [](ServerProgram& p) { p.keys().erase("db.path"); },
         {"VexaServer:Error:Data manager error. Not found: db.path"}, false},
        {"module type out of range",
         [](ServerProgram& p) {
             p.database().execute("INSERT INTO module (name, version, type) VALUES ('ok', '1', 1), ('bad', '1', 9)");
         },
         {"VexaServer:Error:Data manager error. Exception: Failed create Module object. Incorrect module type"},
         false},
        {"module.path missing", [](ServerProgram& p) { p.keys().erase("module.path"); },
         {"VexaServer:Information:Initialize Module loader and  Master manager",
          "VexaServer:Error:Module loader and  Master manager error. Not found: module.path"},
         false},
        {"heartbeat.timeout missing", [](ServerProgram& p) { p.keys().erase("heartbeat.timeout"); },
         {"MasterManager:Error:Failed to initialize MasterManager. Not found: heartbeat.timeout",
          "VexaServer:Error:Module loader and  Master manager error. Exception: Failed to initialize "
          "MasterManager. Not found: heartbeat.timeout"},
         false},
    };
    for (const Case& c : cases) {
        ServerProgram program;
        c.arrange(program);
        ServerProcess& process = program.launch();
        EXPECT_EQ(70, process.wait()) << c.name << "\n" << process.output();
        const std::string log = program.log();
        for (const std::string& line : c.logLines) EXPECT_NE(std::string::npos, log.find(line)) << c.name << "\n" << log;
        for (const std::string& line : kWorkerStartLines) {
            EXPECT_EQ(c.workersStarted, log.find(line) != std::string::npos) << c.name << ": " << line << "\n" << log;
        }
        EXPECT_EQ(std::string::npos, process.output().find("has been started")) << c.name;
        EXPECT_EQ(std::string::npos, log.find("Set-up server")) << c.name;
    }
}

TEST(ProgramStart, MissingDatabaseIsNotCreated) {
    ServerProgram program;
    program.keys()["db.path"] = program.path("data/absent.db");
    EXPECT_EQ(70, program.launch().wait()) << program.log();
    EXPECT_FALSE(Poco::File(program.path("data/absent.db")).exists());
}

TEST(ProgramStart, StepsRunInOrderBeforeThePortsAndStopEndsWithZero) {
    ServerProgram program;
    program.database().execute("INSERT INTO module (name, version, type) VALUES ('m', '1.0', 1)");
    ASSERT_NO_THROW(program.start());
    EXPECT_EQ(0, program.stop()) << program.process().output();

    const std::string log = program.log();
    std::size_t at = 0;
    for (const std::string line : {"VexaServer:Information:Load data from database",
                                   "VexaServer:Information:Initialize Module loader and  Master manager",
                                   "Set-up server client communication socket"}) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(std::string::npos, found) << line << "\n" << log;
        at = found;
    }
    // The workers log their own start lines, in whatever order their threads run.
    for (const std::string& line : kWorkerStartLines) EXPECT_NE(std::string::npos, log.find(line)) << line;
    EXPECT_EQ(std::string::npos, log.find(":Error:")) << log;
}
