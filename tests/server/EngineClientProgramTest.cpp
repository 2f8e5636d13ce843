// The engine's side against the real program's engine port: a stand-in engine
// registering, beating and reporting through EngineHTTPClient, and
// engine-mode module loading downloading from the program's store.

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Poco/File.h>
#include <gtest/gtest.h>

#include "catalogue/ModuleLoader.h"
#include "gpu/HostGpuBackend.h"
#include "master/MasterHTTPClient.h"
#include "tests/catalogue/Failure.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/Eventually.h"
#include "tests/support/SampleTaskList.h"
#include "tests/support/StandInEngine.h"
#include "tests/support/TempFolder.h"

using vexa_test::ConfigKey;
using vexa_test::eventually;
using vexa_test::StandInEngine;

namespace {

// A module of version 1.0 as an installation holds it: its catalogue row and
// its file.
void storeModule(ServerProgram& program, const std::string& name, int type, const std::string& file,
                 const std::string& bytes) {
    // The folder is the name, version 1.0 and type joined by underscores, so "kern" of type 2
    // lands in "kern_1.0_2"; the file inside may carry a capability suffix, as "kern_1.0_2_sm86"
    // does.
    const std::string folder = name + "_1.0_" + std::to_string(type);
    Poco::File(program.path("data/modules/" + folder)).createDirectories();
    // The temporary stream closes at the end of this statement, so the file is whole on disk
    // before the program starts; binary mode keeps the bytes exactly as given.
    std::ofstream(program.path("data/modules/" + folder + "/" + file), std::ios::binary) << bytes;
    // The catalogue row matches the folder: the same name, version '1.0' and type, with an empty
    // description.
    program.database().execute("INSERT INTO module (name, version, type, description) VALUES ('" + name +
                               "', '1.0', " + std::to_string(type) + ", '')");
}

}  // namespace

TEST(EngineClientAgainstTheProgram, EngineRegistersOnceAndKeepsItsHeartbeat) {
    ServerProgram program;
    program.start();
    StandInEngine engine(program.networkByteOrder());
    // A beat of 100 here, against 1000 in the other tests, makes reports frequent enough for four
    // of them to arrive while eventually waits.
    engine.connectToMaster("127.0.0.1", program.enginePort(), 100);

    // The first of the four reports registers the engine and the rest are heartbeats; on failure
    // the engine's last error explains why.
    EXPECT_TRUE(eventually([&] { return engine.heartbeatsSent() >= 4; })) << engine.lastMasterError();
    EXPECT_EQ("", engine.lastMasterError());
    // Only the first report registers the engine, which asks it for its device.
    EXPECT_EQ(1u, engine.count("/binary/device"));
    const std::string line = "UploadSystemInfoRequestHandler:Information:Upload system info for engine ipAddress : "
                             "127.0.0.1 port: " + std::to_string(engine.port());
    EXPECT_TRUE(eventually([&] { return program.log().find(line) != std::string::npos; })) << program.log();
    // The engine stops before the program so that no beat reaches a program that is shutting down;
    // a zero from stop is the program's exit code.
    engine.stop();
    EXPECT_EQ(0, program.stop());
}

TEST(EngineClientAgainstTheProgram, TaskResultsReachTheProgramsEnginePort) {
    ServerProgram program;
    program.start();
    StandInEngine engine(program.networkByteOrder());
    engine.connectToMaster("127.0.0.1", program.enginePort(), 1000);

    // A task list as the master sends one; the engine reports on it to the
    // program, which accepts a group it does not hold and logs it.
    vexa_server::MasterHTTPClient toEngine("127.0.0.1", engine.port(), 5, program.networkByteOrder());
    // Group id 12 with three tasks under "job-uuid-1"; both the group id and the UUID reappear in
    // the logged line below.
    toEngine.uploadTaskList(vexa_test::makeSampleTaskList(12, 3, "sample job", "job-uuid-1"));
    // Exactly one result list is expected for the one task list uploaded.
    EXPECT_TRUE(eventually([&] { return engine.resultListsSent() == 1; })) << engine.lastMasterError();
    EXPECT_EQ("", engine.lastMasterError());
    const std::string line =
        "UploadTaskResultListRequestHandler:Information:Upload task result list for job uuid : job-uuid-1 group id: 12";
    EXPECT_TRUE(eventually([&] { return program.log().find(line) != std::string::npos; })) << program.log();
    engine.stop();
    EXPECT_EQ(0, program.stop());
}

// An engine-mode store for port 81 under a folder of its own, downloading from
// the program, with the host GPU backend current.
class EngineDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        // Credentials are set in the program's keys before it starts, so the download handler
        // checks them against these values.
        program.keys()["security.scheme"] = "basic";
        program.keys()["security.basic.username"] = "engine";
        program.keys()["security.basic.password"] = "pass word";
        // "kern" (type 2) is stored only for capability 8.6, while "lib" (type 1) has one plain
        // file with no capability suffix.
        storeModule(program, "kern", 2, "kern_1.0_2_sm86", "sm86 image");
        storeModule(program, "lib", 1, "lib_1.0_1", "plain image");
        program.start();
        // The loader in the test process loads into this host backend; TearDown clears it again so
        // later tests do not find it current.
        vexa_server::GpuBackend::setCurrent(gpu);
        // The keys live as long as the fixture. The password is deliberately absent: each test
        // sets its own, right or wrong.
        keys.emplace_back(new ConfigKey("module.path", folder.path()));
        keys.emplace_back(new ConfigKey("master.ipaddress", "127.0.0.1"));
        keys.emplace_back(new ConfigKey("master.port", std::to_string(program.enginePort())));
        keys.emplace_back(new ConfigKey("communication.timeout", "10"));
        // The loader's byte order must match the program's, or the two sides would read each
        // other's entities differently.
        keys.emplace_back(new ConfigKey("communication.network.byte.order", program.networkByteOrder() ? "1" : "0"));
        keys.emplace_back(new ConfigKey("security.scheme", "basic"));
        keys.emplace_back(new ConfigKey("security.basic.username", "engine"));
    }
    void TearDown() override { vexa_server::GpuBackend::setCurrent(nullptr); }

    std::string engineFile(const std::string& relative) const {
        // The engine-mode loader keeps its downloads in a folder named after its port, so engine
        // 81 uses "engine_port_81" under module.path.
        return folder.path() + "/engine_port_81/" + relative;
    }

    ServerProgram program;
    TempFolder folder;
    // The pointer is shared so that both setCurrent and the test's checks reach the same backend.
    std::shared_ptr<vexa_server::HostGpuBackend> gpu = std::make_shared<vexa_server::HostGpuBackend>();
    std::vector<std::unique_ptr<ConfigKey>> keys;
};

TEST_F(EngineDownloads, ModulesComeByComputeCapabilityWithTheRightCredentials) {
    ConfigKey password("security.basic.password", "pass word");
    vexa_server::ModuleLoader loader;
    // Port 81 matches the folder that engineFile inspects.
    loader.initializeEngine(81);

    // Capability 8.6 selects the stored "sm86" file, and moduleImage returns the bytes that were
    // loaded from it.
    EXPECT_EQ("sm86 image", gpu->moduleImage(loader.getCudaModule("kern", "1.0", 2, 8, 6)));
    EXPECT_EQ("plain image", gpu->moduleImage(loader.getCudaModule("lib", "1.0", 1)));

    // No file was stored for capability 7.5, so the download fails; failure returns the text of
    // what the call threw.
    const std::string missing = catalogue_test::failure([&] { loader.getCudaModule("kern", "1.0", 2, 7, 5); });
    // rfind with a start of 0 checks that the message begins with this text.
    EXPECT_EQ(0u, missing.rfind("Failed download module file: Failed to process download module request. ", 0))
        << missing;
    EXPECT_NE(std::string::npos, missing.find("Failed download module. Can not file module file: "));
    // The error names the file it looked for, which carries the requested capability as "sm75".
    EXPECT_NE(std::string::npos, missing.find("kern_1.0_2_sm75")) << missing;
    // A failed download leaves no module folder behind.
    EXPECT_FALSE(Poco::File(engineFile("kern_1.0_2")).exists());
}

TEST_F(EngineDownloads, WrongCredentialsAreRefusedAndLeaveNoFolder) {
    ConfigKey password("security.basic.password", "guess");
    vexa_server::ModuleLoader loader;
    loader.initializeEngine(81);
    EXPECT_EQ("Failed download module file: Failed download module request. Request authentication error.",
              catalogue_test::failure([&] { loader.getCudaModule("lib", "1.0", 1); }));
    // The refused download leaves no folder and loads nothing into the backend.
    EXPECT_FALSE(Poco::File(engineFile("lib_1.0_1")).exists());
    EXPECT_EQ(0u, gpu->loadedModules());

    // Uploads need no credentials, so the same engine still registers.
    StandInEngine engine(program.networkByteOrder());
    engine.connectToMaster("127.0.0.1", program.enginePort(), 1000);
    // With a beat of 1000, only the registering report has gone out by the time of this check.
    EXPECT_EQ(1, engine.heartbeatsSent());
    engine.stop();
}
