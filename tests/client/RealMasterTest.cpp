// The client library against the real server program over loopback.
#include <fstream>
#include <memory>
#include <string>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "client/VexaManager.h"
#include "model/ParameterType.h"
#include "tests/server/ServerProgram.h"

namespace {

const std::string kUser = "uploader";
const std::string kPassword = "pa:ss word";

template <class F>
std::string failureOf(F&& call) {
    try {
        call();
    } catch (const Poco::Exception& e) {
        return e.message();
    }
    return "no exception";
}

std::shared_ptr<vexa::Module> linearModule() { return std::make_shared<vexa::Module>("linear", "1.0", 1, "vectors"); }

std::shared_ptr<vexa::Kernel> kernelDefinition(const std::string& name) {
    auto kernel = std::make_shared<vexa::Kernel>(name, "linear", "1.0", 1, "the " + name + " kernel");
    kernel->addParameter(
        std::make_shared<vexa::Parameter>("n", 0, vexa::DATA_TYPE_INT, vexa::PARAMETER_TYPE_INPUT, "count"));
    kernel->addParameter(std::make_shared<vexa::Parameter>("x", 1, vexa::DATA_TYPE_FLOAT_ARRAY,
                                                           vexa::PARAMETER_TYPE_INPUT_OUTPUT, "data"));
    return kernel;
}

std::shared_ptr<vexa::KernelList> kernelList(const std::vector<std::string>& names) {
    auto list = std::make_shared<vexa::KernelList>();
    for (const auto& name : names) list->addKernel(kernelDefinition(name));
    return list;
}

// The server with Basic credentials required, in the byte order given.
class RealMaster : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        _program.keys()["communication.network.byte.order"] = GetParam() ? "1" : "0";
        _program.keys()["security.scheme"] = "basic";
        _program.keys()["security.basic.username"] = kUser;
        _program.keys()["security.basic.password"] = kPassword;
        _program.start();
        _moduleFile = _program.path("linear.ptx");
        std::ofstream(_moduleFile, std::ios::binary) << "// module code\n";
    }

    vexa::VexaManager manager(const std::string& user = kUser, const std::string& password = kPassword) {
        return vexa::VexaManager("127.0.0.1", _program.clientPort(), user, password, 20, GetParam());
    }

    int count(const std::string& table) const {
        return _program.database().count("SELECT count(*) FROM " + table);
    }

    ServerProgram _program;
    std::string _moduleFile;
};

TEST_P(RealMaster, CatalogueAdministrationCallsChangeTheCatalogue) {
    auto client = manager();
    client.uploadModule(linearModule(), _moduleFile, 7, 5);
    EXPECT_EQ(1, count("module"));
    client.uploadKernelList(kernelList({"scale", "shift", "sum"}));
    EXPECT_EQ(3, count("kernel"));
    EXPECT_EQ(6, count("kernel_parameter"));

    client.removeKernel(kernelDefinition("shift"));
    EXPECT_EQ(2, count("kernel"));
    client.removeKernelList(kernelList({"scale", "sum"}));
    EXPECT_EQ(0, count("kernel"));

    client.removeModule(linearModule());
    EXPECT_EQ(0, count("module"));
    client.uploadModule(linearModule(), _moduleFile);
    client.removeModule("linear", "1.0", 1);
    EXPECT_EQ(0, count("module"));
}

TEST_P(RealMaster, MastersRefusalBecomesContextAndMessage) {
    auto client = manager();
    // The master knows no such module: its own text follows the call's.
    const std::string failure = failureOf([&] { client.uploadKernelList(kernelList({"scale"})); });
    EXPECT_EQ(0u, failure.find("Failed upload kernel list Error: Failed")) << failure;
    EXPECT_EQ(0, count("kernel"));
}

TEST_P(RealMaster, CredentialsAreCheckedUnderTheBasicScheme) {
    const struct {
        std::string user;
        std::string password;
    } refused[] = {{"", ""}, {kUser, ""}, {kUser, "pa:ss Word"}, {"Uploader", kPassword}, {kPassword, kUser}};
    for (const auto& credentials : refused) {
        auto client = manager(credentials.user, credentials.password);
        EXPECT_EQ("Failed upload module Error: Failed upload module request. Request authentication error.",
                  failureOf([&] { client.uploadModule(linearModule(), _moduleFile); }))
            << credentials.user << ":" << credentials.password;
        EXPECT_EQ("Failed remove module Error: Failed remove module request. Request authentication error.",
                  failureOf([&] { client.removeModule("linear", "1.0", 1); }));
    }
    EXPECT_EQ(0, count("module"));

    auto client = manager();
    client.uploadModule(linearModule(), _moduleFile);
    EXPECT_EQ(1, count("module"));
    client.removeModule("linear", "1.0", 1);
    EXPECT_EQ(0, count("module"));
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, RealMaster, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "NetworkOrder" : "NativeOrder";
});

}  // namespace
