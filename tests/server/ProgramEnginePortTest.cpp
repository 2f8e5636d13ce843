// An engine's side of the catalogue against the program itself: it registers
// and reports through the engine port, downloads what a client uploaded, and
// is asked to clear its modules when a client removes one.

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InProcessMaster.h"
#include "ProgramEngine.h"
#include "ServerProgram.h"
#include "catalogue/EngineHTTPClient.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/TaskGroupResultList.h"
#include "tests/support/ConfigKey.h"

namespace {

using servertest::bytesOf;
using servertest::call;
using servertest::Credentials;

const char* const kUser = "uploader";
const char* const kPassword = "engine pass";

std::vector<std::string> targetsOf(const vexa_test::StandInEngine& engine) {
    std::vector<std::string> targets;
    for (const auto& request : engine.requests()) targets.push_back(request.target);
    return targets;
}

TEST(ProgramEnginePort, AnEngineRegistersDownloadsByCapabilityAndIsAskedToClear) {
    ServerProgram program;
    program.keys()["security.scheme"] = "basic";
    program.keys()["security.basic.username"] = kUser;
    program.keys()["security.basic.password"] = kPassword;
    program.start();

    // Registers and reports available: the master asks for its device once.
    ProgramEngine engine(program.enginePort(), true);
    engine.report(true);
    EXPECT_EQ(std::vector<std::string>{"/binary/device"}, targetsOf(engine.standIn()));

    const Credentials credentials{true, kUser, kPassword};
    const auto module = std::make_shared<vexa_server::Module>("kernels", "1.0", 2);
    const std::vector<char> data = {'s', 'm', '7', '5'};
    vexa_server::ModuleFile file("kernels.ptx", 7, 5, data);
    const auto upload =
        call(program.clientPort(), "POST", "/binary/upload_module", bytesOf(*module) + bytesOf(file), credentials);
    ASSERT_TRUE(upload.succeeded()) << upload.error();

    // The engine's own client, as an engine configured for "basic" sends it.
    const vexa_test::ConfigKey scheme("security.scheme", "basic");
    const vexa_test::ConfigKey user("security.basic.username", kUser);
    const vexa_test::ConfigKey password("security.basic.password", kPassword);
    vexa_server::EngineHTTPClient client("127.0.0.1", program.enginePort(), 10, true);
    const auto downloaded = client.downloadModuleFile(module, 7, 5);
    EXPECT_EQ(7, downloaded->getMajor());
    EXPECT_EQ(5, downloaded->getMinor());
    EXPECT_EQ(data, std::vector<char>(downloaded->getData(), downloaded->getData() + downloaded->getSize()));
    const std::string missing = program.keys()["module.path"] + "/kernels_1.0_2/kernels_1.0_2_sm86";
    EXPECT_THROW(
        {
            try {
                client.downloadModuleFile(module, 8, 6);
            } catch (const Poco::Exception& exc) {
                EXPECT_EQ("Failed download module file: Failed to process download module request. Exception: Failed "
                          "download module. Can not file module file: " + missing,
                          exc.message());
                throw;
            }
        },
        Poco::Exception);

    // A result list for a group the master never sent is taken all the same.
    client.uploadTaskGroupResultList(std::make_shared<vexa_server::TaskGroupResultList>(12, "no job", "no-uuid"));

    const auto removal =
        call(program.clientPort(), "GET", "/binary/remove_module?module=kernels&moduleVersion=1.0&moduleType=2", "",
             credentials);
    ASSERT_TRUE(removal.succeeded()) << removal.error();
    EXPECT_EQ((std::vector<std::string>{"/binary/device", "/binary/clear_module"}), targetsOf(engine.standIn()));
    EXPECT_THROW(client.downloadModuleFile(module, 7, 5), Poco::Exception);

    EXPECT_EQ(0, program.stop()) << program.process().output();
    const std::string log = program.log();
    EXPECT_NE(std::string::npos, log.find("Upload task result list for job uuid : no-uuid group id: 12")) << log;
}

}  // namespace
