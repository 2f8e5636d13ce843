/*
 * Runs the built server program as a child process from a throwaway folder tree and checks its
 * behaviour from outside: which configuration files it reads, which ports it binds, how it ends on
 * signals and on failed starts, and what it writes to its output and log. The Program fixture
 * builds the tree in SetUp and removes it whole in TearDown. Its helpers write configuration text,
 * read files back and start the process with the tree's root as working directory. Each test
 * writes its configuration before calling start(), because the program reads it when it starts.
 */
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "ServerProcess.h"
#include "server/VexaServer.h"
#include "tests/support/CatalogueDatabase.h"

namespace {

// A copy of the built program in <root>/a/b, run with <root> as its working
// directory, so that configuration files can be put beside it and in each
// of its parent folders.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so the pattern must be a writable array
        // rather than a string literal. A null result means no folder was made, and the assertion
        // ends SetUp there.
        char pattern[] = "/tmp/vexa-program-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        _root = pattern;
        Poco::File(_root + "/a/b").createDirectories();
        // The folders and the catalogue database that keys() names.
        Poco::File(_root + "/data/modules").createDirectories();
        Poco::File(_root + "/data/web").createDirectories();
        // Kept in _database for the fixture's lifetime, at the same path that keys() writes as
        // db.path.
        _database.reset(new CatalogueDatabase(path("data/VexaServer.db")));
        // The copy goes two levels below the root, so there are three folders in which
        // configuration files can be placed: a/b, a and the root.
        Poco::File(VEXA_SERVER_PROGRAM).copyTo(program());
    }

    // remove(true) deletes recursively, taking the logs, configuration files and database with the
    // folder.
    void TearDown() override { Poco::File(_root).remove(true); }

    std::string path(const std::string& relative) const { return _root + "/" + relative; }
    std::string program() const { return path("a/b/VexaServer"); }

    void write(const std::string& relative, const std::string& text) const {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the next start(). An existing file is truncated, and ofstream creates no
        // missing parent folders.
        std::ofstream(path(relative)) << text;
    }

    std::string read(const std::string& relative) const {
        std::ifstream in(path(relative));
        std::stringstream text;
        // If the file cannot be opened, nothing is inserted and the result is empty, so a later
        // find() check fails instead of throwing.
        text << in.rdbuf();
        return text.str();
    }

    bool exists(const std::string& relative) const { return Poco::File(path(relative)).exists(); }

    // Every key the server reads, in properties form, on ephemeral ports.
    std::string keys(const std::string& logDir, const std::string& clientPort = "0",
                     const std::string& enginePort = "0", const std::string& byteOrder = "1") const {
        // For keys("logs"), the text holds master.client.port=0, master.engine.port=0 and
        // communication.network.byte.order=1, followed by absolute paths under the root such as
        // log.directory=<root>/logs. The tests pass other ports or byte orders, such as "70000",
        // "-1", "true" or "maybe", to probe how the program checks them.
        return "master.client.port=" + clientPort + "\nmaster.engine.port=" + enginePort +
               "\ncommunication.network.byte.order=" + byteOrder + "\nlog.directory=" + path(logDir) +
               "\ndb.path=" + path("data/VexaServer.db") + "\nmodule.path=" + path("data/modules") +
               "\nweb.path=" + path("data/web") +
               "\ncommunication.timeout=10\nheartbeat.check.timeout=5\nheartbeat.timeout=30\n"
               "device.major=3\ntask.per.device=4\nglobalmemory.per.device=1073741824\n";
    }

    // keys() without the line of one key.
    std::string keysWithout(const std::string& logDir, const std::string& key) const {
        std::istringstream all(keys(logDir));
        std::string text;
        for (std::string line; std::getline(all, line);) {
            // Comparing against key + "=" keeps a longer key that starts with the same text from
            // matching. For example, removing "master.engine.port" compares the first 19
            // characters of each line with "master.engine.port=".
            if (line.compare(0, key.size() + 1, key + "=") != 0) text += line + "\n";
        }
        return text;
    }

    std::unique_ptr<ServerProcess> start(const std::vector<std::string>& args = {}) const {
        // Each call starts a new process, owned by the returned pointer, with the root as its
        // working directory.
        return std::unique_ptr<ServerProcess>(new ServerProcess(program(), args, _root));
    }

    // Starts the server, checks that both ports serve, and stops it.
    void runAndStop(const std::string& logDir) const {
        auto server = start();
        // A positive port from startedPort() is taken to mean that the program reported serving
        // that port. The program's output is printed if it did not.
        ASSERT_GT(server->startedPort("client"), 0) << server->output();
        ASSERT_GT(server->startedPort("engine"), 0) << server->output();
        server->signal(SIGTERM);
        EXPECT_EQ(0, server->wait()) << server->output();
        // Checked after wait(), so the program has finished and its log folder and file were made
        // from the configuration just written.
        EXPECT_TRUE(exists(logDir + "/VexaServer.log")) << logDir;
    }

private:
    std::string _root;
    std::unique_ptr<CatalogueDatabase> _database;
};

}  // namespace

TEST(ConfigurationFolders, AreTheProgramFolderAndItsParentsWithoutTheRoot) {
    std::vector<std::string> folders;
    // With "/opt/vexa/bin/", the folder itself comes first and then each parent in turn, stopping
    // before "/". A path of "/" alone therefore yields nothing.
    for (const Poco::Path& p : VexaServer::configurationFolders(Poco::Path("/opt/vexa/bin/"))) {
        folders.push_back(p.toString());
    }
    EXPECT_EQ((std::vector<std::string>{"/opt/vexa/bin/", "/opt/vexa/", "/opt/"}), folders);
    EXPECT_TRUE(VexaServer::configurationFolders(Poco::Path("/")).empty());
}

TEST_F(Program, ServesBothPortsAndEndsWithZeroOnEachTerminationSignal) {
    // Each signal gets its own run and its own log folder, so one run's log cannot satisfy the
    // next run's checks.
    const std::vector<std::pair<int, std::string>> signals = {
        {SIGTERM, "term"}, {SIGINT, "int"}, {SIGQUIT, "quit"}, {SIGHUP, "hup"}};
    for (const auto& s : signals) {
        // The log folder does not exist yet: it is created with its parents.
        const std::string logDir = "logs/deep/" + s.second;
        write("a/b/VexaServer.properties", keys(logDir));
        auto server = start();
        const int clientPort = server->startedPort("client");
        const int enginePort = server->startedPort("engine");
        ASSERT_GT(clientPort, 0) << server->output();
        ASSERT_GT(enginePort, 0) << server->output();

        // Network byte order as configured: the envelope's lengths are big-endian.
        const HttpReply reply = request(static_cast<Poco::UInt16>(clientPort), "GET", "/binary/module_list");
        EXPECT_EQ(200, reply.status);
        EXPECT_NO_THROW(readEnvelope(reply.body, true));
        // The engine port answers a path it does not know with 501, which still shows that it
        // serves HTTP.
        EXPECT_EQ(501, request(static_cast<Poco::UInt16>(enginePort), "GET", "/nothing").status);

        server->signal(s.first);
        EXPECT_EQ(0, server->wait()) << s.second << "\n" << server->output();
        const std::string log = read(logDir + "/VexaServer.log");
        // The log must name the ports actually bound, not the configured 0.
        EXPECT_NE(std::string::npos, log.find("Server client communication has been started at port: " +
                                              std::to_string(clientPort)))
            << log;
        EXPECT_NE(std::string::npos, log.find("Server engine communication has been started at port: " +
                                              std::to_string(enginePort)))
            << log;
    }
}

TEST_F(Program, ConfigurationFilesAreFoundUpwardAndLaterKindsWin) {
    // Each step adds a file of a later kind, farther up or nearer; its
    // log.directory must win over all earlier ones. The keys themselves sit
    // in the parent folder of the program's folder.
    write("a/VexaServer.properties", keys("logs/properties", "0", "0", "true"));
    runAndStop("logs/properties");

    // Each runAndStop starts a new process, so the files from earlier steps are still present, and
    // this one must outrank them. The ini file here is nearer than the properties file in a.
    write("a/b/VexaServer.ini", "[log]\ndirectory=" + path("logs/ini") + "\n");
    runAndStop("logs/ini");

    // The JSON file lies farther up than both earlier files, yet its kind must still win.
    write("VexaServer.json", "{\"log\": {\"directory\": \"" + path("logs/json") + "\"}}");
    runAndStop("logs/json");

    write("a/VexaServer.xml", "<config><log><directory>" + path("logs/xml") + "</directory></log></config>");
    runAndStop("logs/xml");
}

TEST_F(Program, HelpPrintsUsageAndStartsNothing) {
    write("a/b/VexaServer.properties", keys("logs"));
    // The options are tried one after another on the same configuration.
    for (const std::string option : {"--help", "-h"}) {
        auto server = start({option});
        EXPECT_EQ(0, server->wait()) << option;
        const std::string& out = server->output();
        EXPECT_NE(std::string::npos, out.find("usage: VexaServer OPTIONS")) << out;
        EXPECT_NE(std::string::npos, out.find(" Vexa server")) << out;
        EXPECT_NE(std::string::npos, out.find("display help information on command line arguments")) << out;
        EXPECT_EQ(std::string::npos, out.find("has been started")) << out;
        // The configured log folder stays empty: asking for help must not set up the logger.
        EXPECT_FALSE(exists("logs/VexaServer.log"));
    }
}

TEST_F(Program, FailedStartEndsWith70) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::vector<std::pair<std::string, std::string>> files;
        std::string where;  // "output" or a log folder
        std::string text;
    };
    const std::vector<Case> cases = {
        {"unknown option", {"--bogus"}, {{"a/b/VexaServer.properties", keys("logs/1")}}, "output",
         "Unknown option specified: bogus"},
        {"unreadable file", {}, {{"a/b/VexaServer.properties", keys("logs/2")}, {"a/VexaServer.xml", "<config"}},
         "output", "VexaServer.xml"},
        {"missing key", {}, {{"a/b/VexaServer.properties", keysWithout("logs/3", "master.engine.port")}},
         "logs/3", "Server start error. Not found: master.engine.port"},
        {"port above range", {}, {{"a/b/VexaServer.properties", keys("logs/4", "70000")}}, "logs/4",
         "Server start error. Invalid argument: Port out of range 0..65535: master.client.port = 70000"},
        {"negative port", {}, {{"a/b/VexaServer.properties", keys("logs/5", "0", "-1")}}, "logs/5",
         "Server start error. Invalid argument: Port out of range 0..65535: master.engine.port = -1"},
        {"byte order not a boolean", {}, {{"a/b/VexaServer.properties", keys("logs/6", "0", "0", "maybe")}},
         "logs/6",
         "Module loader and  Master manager error. Exception: Failed to initialize MasterManager. Syntax error: "
         "Cannot convert to boolean: maybe"},
        {"log folder is a file", {}, {{"a/b/VexaServer.properties", keys("logs/7")}, {"logs/7", "x"}}, "output",
         "Logger initialize error. "},
        // Only the nearest file of a kind is loaded: the keys farther up are not seen.
        {"nearest file only", {}, {{"a/VexaServer.properties", keys("logs/8")},
                                   {"a/b/VexaServer.properties", "log.directory=" + path("logs/9") + "\n"}},
         "logs/9", "Data manager error. Not found: db.path"},
    };
    // The logs folder must exist before the cases run, because write() creates no parents and the
    // "log folder is a file" case writes logs/7 inside it.
    Poco::File(path("logs")).createDirectories();
    for (const Case& c : cases) {
        // Removes the files an earlier case left, so each case sees only its own files.
        for (const char* stale : {"a/VexaServer.properties", "a/b/VexaServer.properties", "a/VexaServer.xml"}) {
            if (exists(stale)) Poco::File(path(stale)).remove();
        }
        for (const auto& file : c.files) write(file.first, file.second);
        auto server = start(c.args);
        EXPECT_EQ(70, server->wait()) << c.name << "\n" << server->output();
        // Some failures happen before a log exists, so the text is looked for in the program's
        // output. The other cases look in the log folder that their keys name.
        const std::string text = c.where == "output" ? server->output() : read(c.where + "/VexaServer.log");
        EXPECT_NE(std::string::npos, text.find(c.text)) << c.name << "\n" << text;
        // Nothing was bound.
        EXPECT_EQ(std::string::npos, server->output().find("has been started")) << c.name;
    }
}

TEST_F(Program, EngineStartFailureStopsTheClientServerAndEndsWith70) {
    // The blocker stays bound for the whole test, so the engine port is taken. The client port is
    // 0 and still binds, which lets the test see the client server start and then the engine
    // server fail.
    Poco::Net::ServerSocket blocker(Poco::Net::SocketAddress("0.0.0.0", 0));
    const std::string busy = std::to_string(blocker.address().port());
    write("a/b/VexaServer.properties", keys("logs", "0", busy));
    auto server = start();
    EXPECT_EQ(70, server->wait()) << server->output();
    EXPECT_NE(std::string::npos, server->output().find("Server client communication has been started at port:"));
    EXPECT_EQ(std::string::npos, server->output().find("Server engine communication has been started"));
    // The log must show the engine server's own start error, not only the exit code.
    EXPECT_NE(std::string::npos, read("logs/VexaServer.log").find("VexaEngineServer:Error:Server start error. "));
}

TEST_F(Program, IdleKeepAliveConnectionDoesNotHoldUpTheStop) {
    write("a/b/VexaServer.properties", keys("logs"));
    auto server = start();
    const int clientPort = server->startedPort("client");
    ASSERT_GT(clientPort, 0) << server->output();

    // One answered request, then the connection stays open and idle.
    Poco::Net::StreamSocket idle(Poco::Net::SocketAddress("127.0.0.1", static_cast<Poco::UInt16>(clientPort)));
    // HTTP/1.1 without a Connection: close header leaves the connection open after the reply.
    const std::string get = "GET /binary/module_list HTTP/1.1\r\nHost: x\r\n\r\n";
    idle.sendBytes(get.data(), static_cast<int>(get.size()));
    char buffer[256];
    // Getting some bytes back shows that the request was served, so the connection is now idle in
    // keep-alive.
    ASSERT_GT(idle.receiveBytes(buffer, sizeof buffer), 0);

    // The stop closes idle connections instead of waiting out their
    // keep-alive time (15 s) or the pool's join (10 s per thread).
    server->signal(SIGTERM);
    // The bound given to wait() is shorter than either of the waits named above, so a stop that
    // waited out either one would fail here.
    EXPECT_EQ(0, server->wait(5)) << server->output();
}

TEST_F(Program, SecondInstanceCannotShareAPort) {
    write("a/b/VexaServer.properties", keys("logs/first"));
    auto first = start();
    const int clientPort = first->startedPort("client");
    ASSERT_GT(first->startedPort("engine"), 0) << first->output();

    // The second instance asks for the first instance's client port and a free engine port, so
    // only the client bind can fail.
    write("a/b/VexaServer.properties", keys("logs/second", std::to_string(clientPort)));
    auto second = start();
    EXPECT_EQ(70, second->wait()) << second->output();
    EXPECT_NE(std::string::npos, read("logs/second/VexaServer.log").find("Server start error. "));

    // The first instance still has its port to itself.
    EXPECT_EQ(200, request(static_cast<Poco::UInt16>(clientPort), "GET", "/binary/module_list").status);
    first->signal(SIGTERM);
    EXPECT_EQ(0, first->wait()) << first->output();
}
