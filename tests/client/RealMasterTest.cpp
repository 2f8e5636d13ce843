// The client library against the real server program over loopback.
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>
#include <memory>
#include <string>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "client/VexaManager.h"
#include "engine/RegisteredEngine.h"
#include "model/ExecutionStatus.h"
#include "model/Limits.h"
#include "model/ParameterType.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/server/ServerProgram.h"

namespace {

using clienttest::failureOf;

// Each of the refused credentials below differs from this pair.
const std::string kUser = "uploader";
// The password holds a colon and a space, both awkward inside Basic credentials, which join user
// and password with a colon.
const std::string kPassword = "pa:ss word";

// Every test uploads and removes this same module name, version and type.
std::shared_ptr<vexa::Module> linearModule() { return std::make_shared<vexa::Module>("linear", "1.0", 1, "vectors"); }

// Each kernel gets two parameters, so uploading three kernels makes the six kernel_parameter rows
// counted below.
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

// One task of kernel "scale": n = 4 as input, x = {1, 2, 3, 4} in and out,
// and a length-only output y of 4 elements. The stand-in engine doubles x and
// fills y with the sum of the numeric scalar inputs (4).
std::shared_ptr<vexa::Job> scaleJob() {
    const float x[] = {1, 2, 3, 4};
    auto kernel = kernelDefinition("scale");
    kernel->addParameter(
        std::make_shared<vexa::Parameter>("y", 2, vexa::DATA_TYPE_FLOAT_ARRAY, vexa::PARAMETER_TYPE_OUTPUT));
    kernel->setParameterValue("n", std::make_shared<vexa::ValueInt>(4, "n"));
    kernel->setParameterValue("x", std::make_shared<vexa::ValueFloatArray>(x, 4, "x"));
    // Only a length is given for y, so the engine has to fill it for the result to carry data.
    kernel->setParameterValue("y", std::make_shared<vexa::ValueFloatArray>(4, "y"));
    auto job = std::make_shared<vexa::Job>("client job", 1, 1, 1, 4, 1, 1, 0);
    job->addTask(std::make_shared<vexa::Task>("scale x", kernel, 1, 1, 1, 4, 1, 1, 0));
    return job;
}

// Gives an empty vector when the value holds no data, so an unfilled output compares unequal
// instead of being read through a null pointer.
std::vector<float> floatsOf(const std::shared_ptr<vexa::JobResult>& result, const std::string& parameter) {
    auto value = result->getTaskResult("scale x")->getParameterByName(parameter)->getValue();
    const float* data = static_cast<const float*>(value->getData());
    return data ? std::vector<float>(data, data + value->getLength()) : std::vector<float>();
}

// The server with Basic credentials required, in the byte order given.
class RealMaster : public ::testing::TestWithParam<bool> {
protected:
    // The parameter true selects network byte order. The keys must be set before start so that the
    // server runs with them.
    void SetUp() override {
        _program.keys()["communication.network.byte.order"] = GetParam() ? "1" : "0";
        _program.keys()["security.scheme"] = "basic";
        _program.keys()["security.basic.username"] = kUser;
        _program.keys()["security.basic.password"] = kPassword;
        _program.start();
        _moduleFile = _program.path("linear.ptx");
        // A small file written in binary mode into the program's folder; each test uploads its
        // contents as the module code.
        std::ofstream(_moduleFile, std::ios::binary) << "// module code\n";
    }

    // The client uses the same byte order as the server. The timeout test below, with 1 in place
    // of 20, shows that this argument bounds how long a call waits.
    vexa::VexaManager manager(const std::string& user = kUser, const std::string& password = kPassword) {
        return vexa::VexaManager("127.0.0.1", _program.clientPort(), user, password, 20, GetParam());
    }

    // Counts rows straight from the server's database, so tests check what the master stored and
    // not only what it replied.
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
    auto kernels = client.getKernelList("linear", "1.0", 1);
    ASSERT_NE(nullptr, kernels);
    EXPECT_EQ(3u, kernels->getKernelList().size());
    auto shift = client.getKernel("linear", "1.0", 1, "shift");
    ASSERT_NE(nullptr, shift);
    EXPECT_EQ("the shift kernel", shift->getDescription());
    EXPECT_EQ(vexa::PARAMETER_TYPE_INPUT_OUTPUT, shift->getParameterByName("x")->getParameterType());

    // Removal goes by the kernel definition. Afterwards getKernel must fail with the master's text
    // following the client's context.
    client.removeKernel(kernelDefinition("shift"));
    EXPECT_EQ(2, count("kernel"));
    EXPECT_EQ("Failed load kernel Error: Can not find kernel name: shift module: linear moduleVersion: 1.0"
              " moduleType: 1",
              failureOf([&] { client.getKernel("linear", "1.0", 1, "shift"); }));
    client.removeKernelList(kernelList({"scale", "sum"}));
    EXPECT_EQ(0, count("kernel"));

    client.removeModule(linearModule());
    EXPECT_EQ(0, count("module"));
    // A module can be uploaded again after removal, and removing it by name, version and type is
    // the second way to remove it.
    client.uploadModule(linearModule(), _moduleFile);
    client.removeModule("linear", "1.0", 1);
    EXPECT_EQ(0, count("module"));
}

TEST_P(RealMaster, MastersRefusalBecomesContextAndMessage) {
    auto client = manager();
    // The master knows no such module: its own text follows the call's.
    const std::string failure = failureOf([&] { client.uploadKernelList(kernelList({"scale"})); });
    // Only the start is fixed: find returning 0 means the message opens with the client's context,
    // followed by the master's own error.
    EXPECT_EQ(0u, failure.find("Failed upload kernel list Error: Failed")) << failure;
    EXPECT_EQ(0, count("kernel"));
}

// The refused pairs are: both empty, no password, one letter's case changed in the password or in
// the user, and user and password swapped. Each must be refused for both upload and remove.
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
    // A large module is refused from its head, before the master reads the
    // body, and the refusal still reaches the caller.
    const std::string largeFile = _program.path("large.ptx");
    // A 16 MiB body, so the refusal must come from the request head rather than after the upload
    // finishes.
    std::ofstream(largeFile, std::ios::binary) << std::string(std::size_t(16) << 20, 'x');
    auto wrong = manager(kUser, "pa:ss Word");
    EXPECT_EQ("Failed upload module Error: Failed upload module request. Request authentication error.",
              failureOf([&] { wrong.uploadModule(linearModule(), largeFile); }));
    // No module row means the large upload with the wrong password stored nothing.
    EXPECT_EQ(0, count("module"));

    auto client = manager();
    client.uploadModule(linearModule(), _moduleFile);
    EXPECT_EQ(1, count("module"));
    client.removeModule("linear", "1.0", 1);
    EXPECT_EQ(0, count("module"));
}

TEST_P(RealMaster, JobsRunWithTheirResultsAndStatuses) {
    RegisteredEngine engine(_program.enginePort(), GetParam());
    auto client = manager();
    auto devices = client.getDeviceList();
    ASSERT_NE(nullptr, devices);
    // The single registered engine shows up as the one device.
    EXPECT_EQ(1u, devices->getDeviceList().size());

    client.uploadModule(linearModule(), _moduleFile);
    client.uploadKernelList(kernelList({"scale"}));
    auto modules = client.getModuleList();
    ASSERT_NE(nullptr, modules);
    ASSERT_EQ(1u, modules->getModules().size());
    EXPECT_EQ("linear", modules->getModules()[0]->getName());

    auto job = scaleJob();
    auto result = client.runJob(job);
    ASSERT_NE(nullptr, result);
    // If the job did not succeed, the master's execution error is printed with the failure.
    EXPECT_EQ(vexa::EXECUTION_SUCCESS, result->getExecutionStatus()) << result->getExecutionError();
    EXPECT_EQ((std::vector<float>{2, 4, 6, 8}), floatsOf(result, "x"));
    // y came back filled even though only its length was sent.
    EXPECT_EQ((std::vector<float>{4, 4, 4, 4}), floatsOf(result, "y"));

    auto again = scaleJob();
    auto status = client.runJobAsync(again);
    ASSERT_NE(nullptr, status);
    const std::string uuid = status->getUuid();
    // Polls at most 200 times, 50 ms apart (about 10 seconds), and stops as soon as the status
    // reports finished.
    for (int polls = 0; !status->isJobFinished() && polls < 200; ++polls) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        status = client.getJobStatus(uuid);
        ASSERT_NE(nullptr, status);
    }
    EXPECT_EQ(vexa::EXECUTION_SUCCESS, status->getExecutionStatus()) << status->getExecutionError();
    auto fetched = client.getJobResult(uuid);
    ASSERT_NE(nullptr, fetched);
    EXPECT_EQ(uuid, fetched->getUuid());
    EXPECT_EQ((std::vector<float>{2, 4, 6, 8}), floatsOf(fetched, "x"));
    // The engine must have had no failed posts during either run.
    EXPECT_EQ(0, engine.failedPosts());

    EXPECT_EQ("Failed load job status Error: Can not find JobStatus for job uuid : unknown",
              failureOf([&] { client.getJobStatus("unknown"); }));
}

// The engine never answers the task list. With a wait of 1 instead of 20, the blocking runJob must
// throw TimeoutException rather than hang.
TEST_P(RealMaster, RunJobLongerThanTheTimeOutFailsWithTimeout) {
    RegisteredEngine engine(_program.enginePort(), GetParam());
    engine.hangTaskLists();
    auto client = manager();
    client.uploadModule(linearModule(), _moduleFile);
    client.uploadKernelList(kernelList({"scale"}));
    vexa::VexaManager impatient("127.0.0.1", _program.clientPort(), kUser, kPassword, 1, GetParam());
    auto job = scaleJob();
    EXPECT_THROW(impatient.runJob(job), Poco::TimeoutException);
}

TEST_P(RealMaster, RefusalsWithoutAnEnvelopeFailWithTheirStatus) {
    // A target beyond the head limits: the master refuses the head itself.
    auto client = manager();
    // A uuid of kMaxTargetLength characters, together with the path, pushes the request target
    // past the limit. The refusal is then a bare HTTP status with no reply envelope, and the
    // client reports that status.
    EXPECT_EQ("Failed load job status Error: HTTP status 400 Bad Request",
              failureOf([&] { client.getJobStatus(std::string(vexa::Limits::kMaxTargetLength, 'u')); }));
    // The engine port serves no client path.
    vexa::VexaManager misdirected("127.0.0.1", _program.enginePort(), kUser, kPassword, 20, GetParam());
    // Both failures still carry the call's context before the HTTP status.
    EXPECT_EQ("Failed load module list Error: HTTP status 501 Not Implemented",
              failureOf([&] { misdirected.getModuleList(); }));
}

TEST_P(RealMaster, AProgramKilledDuringACallFailsItAsAClosedConnection) {
    RegisteredEngine engine(_program.enginePort(), GetParam());
    engine.hangTaskLists();
    auto client = manager();
    client.uploadModule(linearModule(), _moduleFile);
    client.uploadKernelList(kernelList({"scale"}));
    std::string kind = "no exception";
    std::string failure;
    // runJob blocks until the master replies, so it runs on its own thread while this one kills
    // the server. IOException is caught first because it derives from Poco::Exception, and this
    // tells an I/O failure apart from any other Poco failure.
    std::thread call([&] {
        auto job = scaleJob();
        try {
            client.runJob(job);
        } catch (const Poco::IOException& e) {
            kind = "I/O error";
            failure = e.message();
        } catch (const Poco::Exception& e) {
            kind = "other";
            failure = e.message();
        }
    });
    // The job is with the engine, so the master holds the call.
    EXPECT_TRUE(engine.waitForTaskListUpload(10000));
    // SIGKILL gives the server no chance to reply, so the client sees the connection end in the
    // middle of the call.
    _program.stop(SIGKILL);
    call.join();
    EXPECT_EQ("I/O error", kind);
    EXPECT_EQ("Failed run job Error: Connection closed before the reply ended", failure);
}

// Every RealMaster test runs twice, named NetworkOrder or NativeOrder after its bool parameter.
INSTANTIATE_TEST_SUITE_P(ByteOrders, RealMaster, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "NetworkOrder" : "NativeOrder";
});

}  // namespace
