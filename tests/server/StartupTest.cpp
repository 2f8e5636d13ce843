#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "tests/server/ServerProgram.h"
#include "tests/support/Eventually.h"

namespace {

// How soon a start that fails, or that a signal stops, must end: far below
// the minute that a wait for the catalogue database may last, far above
// what a loaded machine needs.
constexpr std::chrono::seconds kPrompt(15);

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
        // SQLite cannot open it: a failure at once, not after retries.
        {"database path is a folder", [](ServerProgram& p) { p.keys()["db.path"] = p.path("data"); },
         {"VexaServer:Error:Data manager error. Connection attempt failed: Can't open DB file: unable to open "
          "database file: "},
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
        const auto launched = std::chrono::steady_clock::now();
        ServerProcess& process = program.launch();
        EXPECT_EQ(70, process.wait()) << c.name << "\n" << process.output();
        EXPECT_LT(std::chrono::steady_clock::now() - launched, kPrompt) << c.name;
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

// Every number or boolean key the program reads, also one read only later
// (for each request body, job or engine), fails the start when it is present
// with a value that does not read as its type, or that the program cannot
// use: status 70, a message naming the key, and no port opened.
TEST(ProgramStart, MalformedKeyEndsWith70NamingTheKey) {
    enum class Where { LOG, OUTPUT };
    struct Case {
        std::string key;
        std::string value;
        std::string text;  // in the log, or on the console for the log's own keys
        Where where;
        bool beforeCatalogue;  // nothing is started: not even the catalogue's load
    };
    const auto later = [](const std::string& key) {
        return Case{key, "abc", "VexaServer:Error:Configuration error. Syntax error: Not a valid integer: abc (key " +
                                    key + ")",
                    Where::LOG, true};
    };
    const auto master = [](const std::string& key) {
        return Case{key, "abc",
                    "VexaServer:Error:Module loader and  Master manager error. Exception: Failed to initialize "
                    "MasterManager. Syntax error: Not a valid integer: abc (key " + key + ")",
                    Where::LOG, false};
    };
    const std::vector<Case> cases = {
        later("max.request.size"),
        {"max.request.size", "-1", "VexaServer:Error:Configuration error. Exception: Incorrect max.request.size: -1",
         Where::LOG, true},
        later("device.major"),
        later("task.per.device"),
        later("globalmemory.per.device"),
        later("max.job.run.time"),
        later("max.jobstatus.cashe.time"),
        later("max.jobresult.cashe.time"),
        later("memory.type"),
        master("communication.timeout"),
        master("heartbeat.check.timeout"),
        master("heartbeat.timeout"),
        {"communication.network.byte.order", "maybe",
         "Failed to initialize MasterManager. Syntax error: Cannot convert to boolean: maybe (key "
         "communication.network.byte.order)",
         Where::LOG, false},
        {"master.client.port", "abc",
         "VexaEngineServer:Error:Server start error. Syntax error: Not a valid integer: abc (key master.client.port)",
         Where::LOG, false},
        {"master.engine.port", "0x", "Server start error. Syntax error: Not a valid hexadecimal integer: 0x (key master.engine.port)",
         Where::LOG, false},
        {"log.level", "abc", "Logger initialize error. Syntax error: Not a valid integer: abc (key log.level)",
         Where::OUTPUT, true},
        {"log.archives", "abc", "Logger initialize error. Syntax error: Not a valid integer: abc (key log.archives)",
         Where::OUTPUT, true},
        {"log.archives", "0", "Logger initialize error. Invalid argument: Fewer than one log archive (key log.archives): 0",
         Where::OUTPUT, true},
    };
    for (const Case& c : cases) {
        const std::string name = c.key + "=" + c.value;
        ServerProgram program;
        program.keys()[c.key] = c.value;
        ServerProcess& process = program.launch();
        EXPECT_EQ(70, process.wait()) << name << "\n" << process.output();
        const std::string log = program.log();
        const std::string& text = c.where == Where::LOG ? log : process.output();
        EXPECT_NE(std::string::npos, text.find(c.text)) << name << "\n" << text;
        EXPECT_EQ(std::string::npos, process.output().find("has been started")) << name;
        EXPECT_EQ(c.beforeCatalogue, log.find("Load data from database") == std::string::npos) << name << "\n" << log;
    }
}

// A missing key that is read only later is left to what reads it (a job, an
// engine's registration: a required one fails it, another takes its
// default): its absence does not fail the start.
TEST(ProgramStart, MissingKeysReadLaterDoNotFailTheStart) {
    ServerProgram program;
    for (const char* key : {"device.major", "task.per.device", "globalmemory.per.device", "max.job.run.time"}) {
        program.keys().erase(key);
    }
    ASSERT_NO_THROW(program.start());
    EXPECT_EQ(0, program.stop()) << program.process().output();
    EXPECT_EQ(std::string::npos, program.log().find(":Error:")) << program.log();
}

// The start waits for a catalogue database that another program holds
// locked: it starts once the lock goes, and a termination signal during the
// wait stops it at once, starting nothing more, with the status of any stop.
TEST(ProgramStart, WaitsForALockedDatabaseAndStopsAtASignal) {
    for (const bool signalled : {false, true}) {
        const std::string name = signalled ? "signalled" : "released";
        ServerProgram program;
        auto lock = program.database().holdExclusiveLock();
        ServerProcess& process = program.launch();
        ASSERT_TRUE(vexa_test::eventually([&] { return program.log().find("Load data from database") != std::string::npos; }))
            << name << "\n" << process.output();
        // Time for the load to meet the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto at = std::chrono::steady_clock::now();
        if (signalled) {
            process.signal(SIGTERM);
            EXPECT_EQ(0, process.wait(60)) << process.output();
            EXPECT_LT(std::chrono::steady_clock::now() - at, kPrompt);
        } else {
            lock.reset();
            EXPECT_GT(process.startedPort("engine"), 0) << process.output();
            EXPECT_LT(std::chrono::steady_clock::now() - at, kPrompt);
            EXPECT_EQ(0, program.stop()) << process.output();
        }
        const std::string log = program.log();
        EXPECT_EQ(signalled, log.find("VexaServer:Information:Start-up stopped by a termination signal") !=
                                 std::string::npos)
            << name << "\n" << log;
        EXPECT_EQ(!signalled, log.find("Initialize Module loader and  Master manager") != std::string::npos)
            << name << "\n" << log;
        for (const std::string& line : kWorkerStartLines) {
            EXPECT_EQ(!signalled, log.find(line) != std::string::npos) << name << ": " << line;
        }
        EXPECT_EQ(std::string::npos, log.find(":Error:")) << name << "\n" << log;
    }
}
