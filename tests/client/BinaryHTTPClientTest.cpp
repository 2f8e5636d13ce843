// The client transport against a scripted stand-in of the master's client
// port on loopback.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Base64Encoder.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <gtest/gtest.h>

#include "ScriptedMaster.h"
#include "client/BinaryHTTPClient.h"
#include "client/VexaManager.h"
#include "model/BinaryParser.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/EntityType.h"
#include "model/ParameterType.h"
#include "model/Response.h"
#include "model/TaskResult.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/support/TempFolder.h"

namespace {

using codec_test::bytesOf;
using clienttest::envelope;
using clienttest::failureOf;

// The user sent in Basic credentials by the calls that change modules or kernels.
const std::string kUser = "operator";
// A password with a colon and a space in it. basic() encodes it as given, after the colon it puts
// behind the user.
const std::string kPassword = "s3cret:with colon";

// The expected Authorization value: Basic followed by the Base64 of user:password. close() flushes
// the encoder's last group and padding; without it the text would be cut short.
std::string basic(const std::string& user, const std::string& password) {
    std::ostringstream encoded;
    Poco::Base64Encoder encoder(encoded);
    encoder << user << ':' << password;
    encoder.close();
    return "Basic " + encoded.str();
}

// A kernel of module linear 1.0 type 1, with input n set to 4 and a 4-float output y. The result
// test later reads back y's length of 4.
std::shared_ptr<vexa::Kernel> kernel(const std::string& name = "saxpy") {
    auto made = std::make_shared<vexa::Kernel>(name, "linear", "1.0", 1, "");
    auto count = std::make_shared<vexa::Parameter>("n", 0, vexa::DATA_TYPE_INT, vexa::PARAMETER_TYPE_INPUT);
    count->setValue(std::make_shared<vexa::ValueInt>(4, "n"));
    made->addParameter(count);
    auto out = std::make_shared<vexa::Parameter>("y", 1, vexa::DATA_TYPE_FLOAT_ARRAY, vexa::PARAMETER_TYPE_OUTPUT);
    out->setValue(std::make_shared<vexa::ValueFloatArray>(4, "y"));
    made->addParameter(out);
    return made;
}

// A one-task job around kernel(). It passes the client's job check, unlike the job with no task in
// ChecksFailBeforeAnythingIsSent.
std::shared_ptr<vexa::Job> job() {
    auto made = std::make_shared<vexa::Job>("job", 1, 1, 1, 4, 1, 1, 0);
    made->addTask(std::make_shared<vexa::Task>("task", kernel(), 1, 1, 1, 4, 1, 1, 0));
    return made;
}

// A list holding just member, as the kernel list calls take it.
std::shared_ptr<vexa::KernelList> kernelList(const std::shared_ptr<vexa::Kernel>& member) {
    auto list = std::make_shared<vexa::KernelList>();
    list->addKernel(member);
    return list;
}

// A valid module with a name, version 1.0 and type 1, used by the module calls and envelopes.
std::shared_ptr<vexa::Module> module() { return std::make_shared<vexa::Module>("linear", "1.0", 1, "vectors"); }

// A file that exists for the upload calls: an ELF head, padded to size bytes
// when size is larger.
class ModuleFileOnDisk {
public:
    // _folder is declared before _path, so it already exists when the initializer reads its path.
    // Each instance gets its own folder.
    explicit ModuleFileOnDisk(std::size_t size = 0) : _path(_folder.path() + "/linear.ptx") {
        std::string bytes("\x7f" "ELF\0\1", 6);
        // Pads with a fixed byte up to size. For 16 MiB that is the 6-byte head plus 16 MiB minus
        // 6 bytes of padding.
        if (size > bytes.size()) bytes.resize(size, '\x5a');
        // The temporary stream is closed at the end of the statement, so the file is complete when
        // the constructor returns.
        std::ofstream(_path, std::ios::binary) << bytes;
    }
    const std::string& path() const { return _path; }
    const std::string& folder() const { return _folder.path(); }

private:
    TempFolder _folder;
    const std::string _path;
};

// Any call of the transport, with the text its failures carry.
struct Call {
    std::string name;
    std::function<void(vexa::BinaryHTTPClient&)> run;
    // The prefix every failure of this call starts with. When the failure comes from the
    // connection or the reply, " Error: " and the cause follow it.
    std::string context;
};

// All fifteen transport calls with valid arguments, so any failure must come from the connection
// or the reply. path is captured by value because the local copy ends when this function returns.
std::vector<Call> everyCall(const ModuleFileOnDisk& file) {
    const std::string path = file.path();
    return {
        {"getDeviceList", [](vexa::BinaryHTTPClient& c) { c.getDeviceList(); }, "Failed load device list"},
        {"getModuleList", [](vexa::BinaryHTTPClient& c) { c.getModuleList(); }, "Failed load module list"},
        {"getKernelList", [](vexa::BinaryHTTPClient& c) { c.getKernelList("linear", "1.0", 1); },
         "Failed load kernel list"},
        {"getKernel", [](vexa::BinaryHTTPClient& c) { c.getKernel("linear", "1.0", 1, "saxpy"); },
         "Failed load kernel"},
        {"runJob",
         [](vexa::BinaryHTTPClient& c) {
             auto j = job();
             c.runJob(j);
         },
         "Failed run job"},
        {"runJobAsync",
         [](vexa::BinaryHTTPClient& c) {
             auto j = job();
             c.runJobAsync(j);
         },
         "Failed run job async"},
        {"getJobResult", [](vexa::BinaryHTTPClient& c) { c.getJobResult("u-1"); }, "Failed load job results"},
        {"getJobStatus", [](vexa::BinaryHTTPClient& c) { c.getJobStatus("u-1"); }, "Failed load job status"},
        {"uploadKernelList", [](vexa::BinaryHTTPClient& c) { c.uploadKernelList(kernelList(kernel())); },
         "Failed upload kernel list"},
        {"removeKernelList", [](vexa::BinaryHTTPClient& c) { c.removeKernelList(kernelList(kernel())); },
         "Failed remove kernel list"},
        {"removeKernel", [](vexa::BinaryHTTPClient& c) { c.removeKernel(kernel()); }, "Failed remove kernel"},
        {"removeModule", [](vexa::BinaryHTTPClient& c) { c.removeModule("linear", "1.0", 1); },
         "Failed remove module"},
        {"removeModule(Module)", [](vexa::BinaryHTTPClient& c) { c.removeModule(module()); },
         "Failed remove module"},
        {"uploadModule", [path](vexa::BinaryHTTPClient& c) { c.uploadModule(module(), path); },
         "Failed upload module"},
        {"uploadModule(major, minor)", [path](vexa::BinaryHTTPClient& c) { c.uploadModule(module(), path, 7, 5); },
         "Failed upload module"},
    };
}

// An HTTP reply carrying body, as a master sends it before closing.
std::string httpReply(const std::string& body) {
    // Content-Length matches the body and the connection closes after it, so the framing is
    // complete.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

// Defaults are network byte order and a 10 second time-out. Tests make a new client per call.
vexa::BinaryHTTPClient clientOf(Poco::UInt16 port, bool networkByteOrder = true, int timeout = 10) {
    return vexa::BinaryHTTPClient("127.0.0.1", port, kUser, kPassword, networkByteOrder, timeout);
}

// Every case here must fail in the client's own checks, and the master must see no connection at
// all.
TEST(BinaryHTTPClient, ChecksFailBeforeAnythingIsSent) {
    ScriptedMaster master;
    ModuleFileOnDisk file;
    auto invalidJob = std::make_shared<vexa::Job>("empty", 1, 1, 1, 1, 1, 1, 0);
    std::shared_ptr<vexa::Job> noJob;
    auto badKernelList = kernelList(std::make_shared<vexa::Kernel>("", "linear", "1.0", 1, ""));
    auto holeyKernelList = kernelList(kernel());
    // A null pointer appended after a valid kernel must make the whole list fail its check.
    holeyKernelList->getKernelList().push_back(nullptr);
    // Type 5 is outside the accepted range. The getKernel case with type 4 gets past the type
    // check to the kernel name check, so types 0 to 4 are accepted.
    auto badKernel = std::make_shared<vexa::Kernel>("k", "linear", "1.0", 5, "");
    auto badModule = std::make_shared<vexa::Module>("", "1.0", 1);
    // A path inside an existing folder that was never written.
    const std::string missing = file.folder() + "/missing.ptx";
    const struct {
        std::function<void(vexa::BinaryHTTPClient&)> call;
        std::string message;
    } cases[] = {
        {[&](vexa::BinaryHTTPClient& c) { c.runJob(invalidJob); }, "Job execution failed. Job validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.runJob(noJob); }, "Job execution failed. Job validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.runJobAsync(invalidJob); },
         "Job async execution failed. Job validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadKernelList(badKernelList); },
         "Failed upload kernel list. Kernel list validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadKernelList(nullptr); },
         "Failed upload kernel list. Kernel list validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.removeKernelList(badKernelList); },
         "Failed remove kernel list. Kernel list validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadKernelList(holeyKernelList); },
         "Failed upload kernel list. Kernel list validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.removeKernelList(holeyKernelList); },
         "Failed remove kernel list. Kernel list validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.removeKernel(badKernel); }, "Failed remove kernel. Kernel validation error"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernelList("", "", 9); }, "Failed load kernel list. Module name is empty"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernelList("m", "", 9); },
         "Failed load kernel list. Module version is empty"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernelList("m", "1", 5); }, "Failed load kernel list. Incorrect module type"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernelList("m", "1", -1); },
         "Failed load kernel list. Incorrect module type"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernel("", "1", 1, "k"); }, "Failed load kernel. Module name is empty"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernel("m", "", 1, "k"); }, "Failed load kernel. Module version is empty"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernel("m", "1", 5, ""); }, "Failed load kernel. Incorrect module type"},
        {[](vexa::BinaryHTTPClient& c) { c.getKernel("m", "1", 4, ""); }, "Failed load kernel. Kernel name is empty"},
        {[](vexa::BinaryHTTPClient& c) { c.removeModule("", "1", 1); }, "Failed remove module. Module validation error"},
        {[](vexa::BinaryHTTPClient& c) { c.removeModule("m", "", 1); }, "Failed remove module. Module validation error"},
        {[](vexa::BinaryHTTPClient& c) { c.removeModule("m", "1", 5); }, "Failed remove module. Module validation error"},
        {[](vexa::BinaryHTTPClient& c) { c.removeModule(nullptr); }, "Failed remove module. Module validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadModule(badModule, file.path()); },
         "Failed upload module. Module validation error"},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadModule(module(), missing); },
         "Failed upload module. Incorrect path: " + missing},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadModule(module(), ""); }, "Failed upload module. Incorrect path: "},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadModule(module(), file.folder(), 7, 0); },
         "Failed upload module. Error during read file data: " + file.folder() + " Exception: Exception"},
    };
    // A fresh client for each case, so no state from an earlier failure carries over.
    for (const auto& c : cases) {
        auto client = clientOf(master.port());
        EXPECT_EQ(c.message, failureOf([&] { c.call(client); }));
    }
    // Zero connections shows that every check runs before connecting.
    EXPECT_EQ(0, master.connections());
}

TEST(BinaryHTTPClient, PortsOutsideTheTcpRangeAreRefusedBeforeConnecting) {
    ScriptedMaster master;
    ModuleFileOnDisk file;
    // 65536 + the master's port would reach the master if it were cut to 16 bits.
    for (const int port : {0, -1, 65536 + master.port()}) {
        // Each port must fail the client's range check, with the call's context and the port. For
        // example: "Failed load device list Error: Incorrect port 0".
        vexa::BinaryHTTPClient client("127.0.0.1", port, kUser, kPassword, true, 5);
        for (const auto& call : everyCall(file)) {
            EXPECT_EQ(call.context + " Error: Incorrect port " + std::to_string(port),
                      failureOf([&] { call.run(client); }))
                << call.name;
        }
    }
    // No port, not even the one past 65535, reached the master.
    EXPECT_EQ(0, master.connections());
}

// What each call puts on the wire, in both byte orders.
class BinaryHTTPClientRequests : public ::testing::TestWithParam<bool> {};

TEST_P(BinaryHTTPClientRequests, EachCallSendsItsMethodPathQueryBodyAndCredentials) {
    // true is network byte order, false native, as the instance names below say.
    const bool order = GetParam();
    ScriptedMaster master;
    // One success envelope with no entity serves every call.
    master.setReply(envelope(false, "", vexa::ENTITY_NONE, nullptr, order));
    ModuleFileOnDisk file;
    auto sent = job();
    auto list = kernelList(kernel());
    auto single = kernel("axpy");
    auto mod = module();
    // The expected upload body is the module followed by the file as ModuleFile serializes it. It
    // carries capability 0.0 here and 7.5 below.
    vexa::ModuleFile plain(file.path());
    plain.loadData();
    vexa::ModuleFile capability(file.path(), 7, 5);
    capability.loadData();
    // Query values are percent-encoded, so a space becomes %20, & becomes %26 and = becomes %3D. A
    // name can therefore never add a parameter. GET calls send no body.
    const struct {
        std::function<void(vexa::BinaryHTTPClient&)> call;
        std::string method;
        std::string target;
        bool credentials;
        std::string body;
    } cases[] = {
        {[](vexa::BinaryHTTPClient& c) { c.getDeviceList(); }, "GET", "/binary/device_list", false, ""},
        {[](vexa::BinaryHTTPClient& c) { c.getModuleList(); }, "GET", "/binary/module_list", false, ""},
        {[](vexa::BinaryHTTPClient& c) { c.getKernelList("lin ear", "1.0", 3); }, "GET",
         "/binary/kernel_list?module=lin%20ear&moduleVersion=1.0&moduleType=3", false, ""},
        {[](vexa::BinaryHTTPClient& c) { c.getKernel("linear", "1&2", 0, "k=1"); }, "GET",
         "/binary/kernel?module=linear&moduleVersion=1%262&moduleType=0&kernel=k%3D1", false, ""},
        {[&](vexa::BinaryHTTPClient& c) { c.runJob(sent); }, "POST", "/binary/run_job", false, bytesOf(*sent, order)},
        {[&](vexa::BinaryHTTPClient& c) { c.runJobAsync(sent); }, "POST", "/binary/run_job_async", false,
         bytesOf(*sent, order)},
        {[](vexa::BinaryHTTPClient& c) { c.getJobResult("0f-1"); }, "GET", "/binary/job_result?uuid=0f-1", false, ""},
        {[](vexa::BinaryHTTPClient& c) { c.getJobStatus(""); }, "GET", "/binary/job_status?uuid=", false, ""},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadKernelList(list); }, "POST", "/binary/upload_kernel_list", true,
         bytesOf(*list, order)},
        {[&](vexa::BinaryHTTPClient& c) { c.removeKernelList(list); }, "POST", "/binary/remove_kernel_list", true,
         bytesOf(*list, order)},
        {[&](vexa::BinaryHTTPClient& c) { c.removeKernel(single); }, "POST", "/binary/remove_kernel", true,
         bytesOf(*single, order)},
        {[](vexa::BinaryHTTPClient& c) { c.removeModule("linear", "1.0", 2); }, "GET",
         "/binary/remove_module?module=linear&moduleVersion=1.0&moduleType=2", true, ""},
        {[&](vexa::BinaryHTTPClient& c) { c.removeModule(mod); }, "GET",
         "/binary/remove_module?module=linear&moduleVersion=1.0&moduleType=1", true, ""},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadModule(mod, file.path()); }, "POST", "/binary/upload_module", true,
         bytesOf(*mod, order) + bytesOf(plain, order)},
        {[&](vexa::BinaryHTTPClient& c) { c.uploadModule(mod, file.path(), 7, 5); }, "POST",
         "/binary/upload_module", true, bytesOf(*mod, order) + bytesOf(capability, order)},
    };
    for (const auto& c : cases) {
        auto client = clientOf(master.port(), order);
        c.call(client);
    }
    const auto requests = master.requests();
    // Requests are recorded in the order they arrive, one per call, so request i matches case i.
    ASSERT_EQ(sizeof cases / sizeof cases[0], requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto& seen = requests[i];
        SCOPED_TRACE(cases[i].target);
        EXPECT_EQ(cases[i].method, seen.method);
        EXPECT_EQ(cases[i].target, seen.target);
        EXPECT_EQ(cases[i].body, seen.body);
        // Only the calls that upload or remove kernels and modules send credentials. Reads and job
        // calls send no Authorization header.
        EXPECT_EQ(cases[i].credentials ? basic(kUser, kPassword) : "", seen.authorization);
        if (cases[i].method == "POST") {
            EXPECT_EQ("application/octet-stream", seen.contentType);
            // Content-Length is the body's byte count in decimal.
            EXPECT_EQ(std::to_string(cases[i].body.size()), seen.contentLength);
        }
    }
    // A new connection for every call.
    EXPECT_EQ(static_cast<int>(requests.size()), master.connections());
}

// Runs the suite once per byte order, with a name suffix that says which.
INSTANTIATE_TEST_SUITE_P(ByteOrders, BinaryHTTPClientRequests, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "NetworkOrder" : "NativeOrder";
                         });

TEST(BinaryHTTPClient, ErrorEnvelopeBecomesContextAndMessage) {
    ScriptedMaster master;
    ModuleFileOnDisk file;
    // A failure envelope in native order, read by clients also set to native order.
    master.setReply(envelope(true, "Failed to find module. Module name: x", vexa::ENTITY_NONE, nullptr, false));
    for (const auto& call : everyCall(file)) {
        auto client = clientOf(master.port(), false);
        // The envelope's text follows the call's context and " Error: ", for all fifteen calls.
        EXPECT_EQ(call.context + " Error: Failed to find module. Module name: x", failureOf([&] { call.run(client); }))
            << call.name;
    }
}

TEST(BinaryHTTPClient, ReplyThatIsNoHttpBecomesContextAndDisplayText) {
    // A reply whose status line is not HTTP. The parser's text follows the context.
    RawReplier replier("SOMETHING ELSE\r\n\r\n");
    ModuleFileOnDisk file;
    for (const auto& call : everyCall(file)) {
        auto client = clientOf(replier.port());
        EXPECT_EQ(call.context + " Error: Malformed message: Invalid HTTP version string",
                  failureOf([&] { call.run(client); }));
    }
}

TEST(BinaryHTTPClient, MastersEarlyRefusalOfALargeBodyIsReported) {
    // The master reads the head, answers and closes: the rest of the body
    // meets a broken pipe or a reset, the more surely the larger it is.
    const std::string refusal = "Failed upload module request. Request authentication error.";
    RawReplier refusing(httpReply(envelope(true, refusal, vexa::ENTITY_NONE, nullptr, true)));
    // The refusal sent before the body is read must win over the send error, at 1, 4 and 16 MiB.
    for (const std::size_t mebibytes : {1, 4, 16}) {
        // mebibytes << 20 gives bytes, for example 4 << 20 = 4194304.
        ModuleFileOnDisk file(mebibytes << 20);
        auto client = clientOf(refusing.port());
        EXPECT_EQ("Failed upload module Error: " + refusal,
                  failureOf([&] { client.uploadModule(module(), file.path()); }))
            << mebibytes << " MiB";
    }
}

TEST(BinaryHTTPClient, FailedSendThatNoRefusalExplainsKeepsItsCauseWithTheCallsContext) {
    // 16 MiB never fit the loopback socket buffers: the send always fails.
    ModuleFileOnDisk file(std::size_t(16) << 20);
    // One master never answers, and one sends a success while the body is still being sent.
    // Neither has a refusal to report, so the send error must surface.
    const struct {
        const char* name;
        std::string reply;
    } masters[] = {
        {"no reply", ""},
        {"a success for a body it did not read", httpReply(envelope(false, "", vexa::ENTITY_NONE, nullptr, true))},
    };
    for (const auto& master : masters) {
        RawReplier replier(master.reply);
        auto client = clientOf(replier.port());
        try {
            client.uploadModule(module(), file.path());
            // Reaching this line means the send did not fail.
            ADD_FAILURE() << master.name << ": no exception";
        } catch (const Poco::IOException& e) {
            // find returns 0 only when the message starts with the upload context, so the cause
            // follows it.
            EXPECT_EQ(0u, e.message().find("Failed upload module Error: ")) << master.name << ": " << e.message();
        }
    }
}

TEST(BinaryHTTPClient, ArrayAnnouncedBeyondTheReplyBudgetIsRefusedBeforeItsBytes) {
    // A job result whose output announces 2^31 - 1 floats (8 GiB, over the
    // reply budget), then not one of them: the master holds the connection.
    const float marker = 12345.0f;
    auto y = std::make_shared<vexa::Parameter>("y", 0, vexa::DATA_TYPE_FLOAT_ARRAY, vexa::PARAMETER_TYPE_OUTPUT);
    y->setValue(std::make_shared<vexa::ValueFloatArray>(&marker, 1, "y"));
    auto result = std::make_shared<vexa::JobResult>("job", "u-1");
    result->addTaskResult(std::make_shared<vexa::TaskResult>("task", "t-1", std::vector<std::shared_ptr<vexa::Parameter>>{y}));
    const std::string whole = envelope(false, "", vexa::ENTITY_JOB_RESULT, result, true);
    std::ostringstream item;
    // Serializes the one-float array on its own, so its bytes can be found inside the whole
    // envelope.
    vexa::BinaryParser(item, true).serializeArray(&marker, 1);
    // Where the array starts in the envelope. Everything before it is kept as it is.
    const std::size_t at = whole.find(item.str());
    ASSERT_NE(std::string::npos, at);
    // The array's bytes are replaced by a header announcing the oversized count, and no element
    // follows it.
    const std::string announced = whole.substr(0, at) + std::string("\x09\x7f\xff\xff\xff\x01", 6);
    // There is no Content-Length and Hold keeps the connection open. Only a check on the announced
    // size can end the call before the time-out.
    RawReplier stalling("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + announced,
                        RawReplier::After::Hold);
    auto client = clientOf(stalling.port(), true, 10);
    // The codec refuses on the announced size alone. Its message comes through without the call's
    // context.
    EXPECT_EQ("Failed binary deserialize. Message needs more memory than max.request.size allows",
              failureOf([&] { client.getJobResult("u-1"); }));
}

// Every kind of reply the client reads, each with a call of everyCall that
// gets it.
struct ReplyKind {
    Call call;
    // The success envelope that this call reads.
    std::string envelope;
};

// Seven reply kinds: one with no entity, and one each for devices, modules, kernel list, kernel,
// job result and job status.
std::vector<ReplyKind> everyReplyKind(const ModuleFileOnDisk& file) {
    auto devices = std::make_shared<vexa::DeviceList>();
    auto device = std::make_shared<vexa::Device>(0);
    device->setName("stand-in GPU");
    devices->addDevice(device);
    auto modules = std::make_shared<vexa::ModuleList>();
    modules->addModule(module());
    // 64 floats make the job result long enough to cut in the middle.
    std::vector<float> elements(64, 1.5f);
    auto y = std::make_shared<vexa::Parameter>("y", 0, vexa::DATA_TYPE_FLOAT_ARRAY, vexa::PARAMETER_TYPE_OUTPUT);
    y->setValue(std::make_shared<vexa::ValueFloatArray>(elements.data(), 64, "y"));
    auto result = std::make_shared<vexa::JobResult>("job", "u-1");
    result->addTaskResult(
        std::make_shared<vexa::TaskResult>("task", "t-1", std::vector<std::shared_ptr<vexa::Parameter>>{y}));
    auto status = std::make_shared<vexa::JobStatus>("job", "u-1");
    status->setExecutionStatus(1);
    const std::vector<Call> calls = everyCall(file);
    // Finds a call by name. Each name used below is in everyCall, so the element dereferenced was
    // found.
    const auto named = [&calls](const std::string& name) {
        return *std::find_if(calls.begin(), calls.end(), [&name](const Call& call) { return call.name == name; });
    };
    return {
        {named("getDeviceList"), envelope(false, "", vexa::ENTITY_DEVICE_LIST, devices, true)},
        {named("getModuleList"), envelope(false, "", vexa::ENTITY_MODULE_LIST, modules, true)},
        {named("getKernelList"), envelope(false, "", vexa::ENTITY_KERNEL_LIST, kernelList(kernel()), true)},
        {named("getKernel"), envelope(false, "", vexa::ENTITY_KERNEL, kernel(), true)},
        {named("runJob"), envelope(false, "", vexa::ENTITY_JOB_RESULT, result, true)},
        {named("getJobStatus"), envelope(false, "", vexa::ENTITY_JOB_STATUS, status, true)},
        {named("removeModule"), envelope(false, "", vexa::ENTITY_NONE, nullptr, true)},
    };
}

// How a call failed: "time-out", "I/O error" or "other", and the message.
struct Outcome {
    // Kept when the call returns normally. Tests compare kind against "no exception".
    std::string kind = "no exception";
    std::string message;
};

// The more specific classes are checked before Poco::Exception. Any exception outside Poco's
// hierarchy escapes.
Outcome outcomeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Poco::TimeoutException& e) {
        return {"time-out", e.message()};
    } catch (const Poco::IOException& e) {
        return {"I/O error", e.message()};
    } catch (const Poco::Exception& e) {
        return {"other", e.message()};
    }
    return {};
}

TEST(BinaryHTTPClient, AReplyThatStopsArrivingFailsWithItsNetworkCauseAndTheCallsContext) {
    struct Case {
        std::string name;
        ReplyKind reply;
        RawReplier::After stop;
        std::string sent;
        Outcome outcome;
    };
    const ModuleFileOnDisk file;
    std::vector<Case> cases;
    for (const auto& reply : everyReplyKind(file)) {
        // A head promising the whole envelope, so every cut below leaves the reply short.
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(reply.envelope.size()) + "\r\n\r\n";
        const std::size_t size = reply.envelope.size();
        std::ostringstream chunkSize;
        // The chunk size in hex for the chunked cuts. For example, a 300-byte envelope gives 12c.
        chunkSize << std::hex << size;
        const struct {
            const char* name;
            std::string bytes;
        } cuts[] = {
            {"nothing", ""},
            {"part of the head", head.substr(0, head.size() / 2)},
            {"the head", head},
            {"half the envelope", head + reply.envelope.substr(0, size / 2)},
            {"all but the last byte", head + reply.envelope.substr(0, size - 1)},
            {"half a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkSize.str() + "\r\n" +
                                 reply.envelope.substr(0, size / 2)},
            {"an interim reply", "HTTP/1.1 102 Processing\r\n\r\n"},
            {"half a chunk size line", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunkSize.str()},
        };
        for (const auto& cut : cuts) {
            // Each cut is tried with the master stalling, resetting or closing. 8 cuts, 3 endings
            // and 7 reply kinds give 168 cases.
            for (const auto stop : {RawReplier::After::Hold, RawReplier::After::Reset, RawReplier::After::Close}) {
                const std::string how = stop == RawReplier::After::Hold    ? "stalls"
                                        : stop == RawReplier::After::Reset ? "resets"
                                                                           : "closes";
                cases.push_back({reply.call.name + ": " + how + " after " + cut.name, reply, stop, cut.bytes, {}});
            }
        }
    }
    // Each waits out a time-out of its own: all at once.
    std::vector<std::thread> calls;
    for (auto& c : cases) {
        calls.emplace_back([&c] {
            // A close with request bytes unread would be a reset.
            const auto reads = c.stop == RawReplier::After::Close ? RawReplier::Reads::WholeRequest
                                                                  : RawReplier::Reads::Head;
            // The master and the client live inside the thread, so each case has its own port and
            // connection.
            RawReplier master(c.sent, c.stop, reads);
            // A 1 second time-out keeps the stalled cases short.
            auto client = clientOf(master.port(), true, 1);
            c.outcome = outcomeOf([&] { c.reply.call.run(client); });
        });
    }
    for (auto& call : calls) call.join();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stall must give a TimeoutException carrying the context. A reset must give an
        // IOException starting with the context. A close must give an IOException with one fixed
        // text, even when nothing was sent.
        if (c.stop == RawReplier::After::Hold) {
            EXPECT_EQ("time-out", c.outcome.kind);
            EXPECT_EQ(c.reply.call.context + " Error: Timeout", c.outcome.message);
        } else if (c.stop == RawReplier::After::Reset) {
            EXPECT_EQ("I/O error", c.outcome.kind);
            // Only the prefix is fixed; the rest is the network cause.
            EXPECT_EQ(0u, c.outcome.message.rfind(c.reply.call.context + " Error: ", 0)) << c.outcome.message;
        } else {
            EXPECT_EQ("I/O error", c.outcome.kind);
            EXPECT_EQ(c.reply.call.context + " Error: Connection closed before the reply ended", c.outcome.message);
        }
    }
}

TEST(BinaryHTTPClient, ABodyThatArrivedWholeButIsNoEnvelopeKeepsTheCodecsText) {
    // Cut envelopes whose framing is complete: the length declared is the
    // length sent, or the close ends a body without a declared length.
    const ModuleFileOnDisk file;
    for (const auto& reply : everyReplyKind(file)) {
        // Half the envelope, framed so that HTTP sees a whole body. Any failure must then come
        // from decoding.
        const std::string cut = reply.envelope.substr(0, reply.envelope.size() / 2);
        const struct {
            const char* name;
            std::string bytes;
        } framings[] = {
            {"declared length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cut.size()) +
                                    "\r\nConnection: close\r\n\r\n" + cut},
            {"no declared length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + cut},
        };
        for (const auto& framing : framings) {
            SCOPED_TRACE(reply.call.name + ", " + framing.name);
            RawReplier master(framing.bytes, RawReplier::After::Close, RawReplier::Reads::WholeRequest);
            auto client = clientOf(master.port());
            const Outcome outcome = outcomeOf([&] { reply.call.run(client); });
            // The codec's own "Failed ..." text, not wrapped in the call's " Error:" form.
            EXPECT_EQ("other", outcome.kind);
            EXPECT_EQ(0u, outcome.message.find("Failed ")) << outcome.message;
            EXPECT_EQ(std::string::npos, outcome.message.find(reply.call.context + " Error:")) << outcome.message;
        }
    }
}

TEST(BinaryHTTPClient, AReplyThatIsNoSuccessFailsWithItsStatusUnlessItCarriesAFailure) {
    ScriptedMaster master;
    ModuleFileOnDisk file;
    const std::string refusal = "Failed to find module. Module name: x";
    const struct {
        Poco::Net::HTTPResponse::HTTPStatus status;
        std::string text;
    } statuses[] = {
        {Poco::Net::HTTPResponse::HTTP_FOUND, "HTTP status 302 Found"},
        {Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "HTTP status 400 Bad Request"},
        {Poco::Net::HTTPResponse::HTTP_INTERNAL_SERVER_ERROR, "HTTP status 500 Internal Server Error"},
        {Poco::Net::HTTPResponse::HTTP_NOT_IMPLEMENTED, "HTTP status 501 Not Implemented"},
    };
    const struct {
        const char* name;
        std::string body;
        bool failure;
    } bodies[] = {
        {"no body", "", false},
        {"a success envelope", envelope(false, "", vexa::ENTITY_NONE, nullptr, true), false},
        {"a success envelope with an entity", envelope(false, "", vexa::ENTITY_KERNEL, kernel(), true), false},
        {"a page", "<html><body>Moved</body></html>", false},
        {"a failure envelope", envelope(true, refusal, vexa::ENTITY_NONE, nullptr, true), true},
    };
    for (const auto& status : statuses) {
        for (const auto& body : bodies) {
            // The same body is sent with each status. 4 statuses, 5 bodies and 15 calls give 300
            // checks.
            master.setReply(body.body, status.status);
            for (const auto& call : everyCall(file)) {
                SCOPED_TRACE(status.text + ", " + body.name + ": " + call.name);
                auto client = clientOf(master.port());
                const Outcome outcome = outcomeOf([&] { call.run(client); });
                EXPECT_EQ("other", outcome.kind);
                // A failure envelope's text wins over the status. Any other body, even a success
                // envelope, gives "HTTP status" with the code and reason.
                EXPECT_EQ(call.context + " Error: " + (body.failure ? refusal : status.text), outcome.message);
            }
        }
    }
    // The master's own refusal of a head: no length, no body, then a close.
    RawReplier refusing("HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n", RawReplier::After::Close,
                        RawReplier::Reads::WholeRequest);
    // Here the status comes with no length and then a close. The body is empty, and the status
    // text is reported.
    for (const auto& call : everyCall(file)) {
        auto client = clientOf(refusing.port());
        EXPECT_EQ(call.context + " Error: HTTP status 400 Bad Request", failureOf([&] { call.run(client); }))
            << call.name;
    }
}

TEST(BinaryHTTPClient, AMalformedStatusOrLengthFailsWithTheCallsContext) {
    const std::string body = envelope(false, "", vexa::ENTITY_NONE, nullptr, true);
    const std::string length = std::to_string(body.size());
    // Chunks that carry the whole envelope after a first size line.
    const auto chunked = [&body](const std::string& sizeLine) {
        std::ostringstream size;
        size << std::hex << body.size();
        return sizeLine + "\r\n" + size.str() + "\r\n" + body + "\r\n0\r\n\r\n";
    };
    const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked";
    // Each cause follows the call's context and " Error: ", whether it comes from the status line,
    // the length or a chunk size line.
    const struct {
        const char* name;
        std::string head;
        std::string body;
        std::string cause;
    } replies[] = {
        {"a status that is no number", "HTTP/1.1 abc OK\r\nContent-Length: " + length, body,
         "Syntax error: Not a valid integer: abc"},
        {"a status with a letter", "HTTP/1.1 2O0 OK\r\nContent-Length: " + length, body,
         "Syntax error: Not a valid integer: 2O0"},
        {"a status line without a version", "XYZ 200 OK\r\nContent-Length: " + length, body,
         "Malformed message: Invalid HTTP version string"},
        {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: abc", body,
         "Syntax error: Not a valid integer: abc"},
        {"a length with a tail", "HTTP/1.1 200 OK\r\nContent-Length: " + length + "x", body,
         "Syntax error: Not a valid integer: " + length + "x"},
        {"a length beyond any integer", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999", body,
         "Syntax error: Not a valid integer: 99999999999999999999999"},
        {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length:", body, "Malformed message: Invalid Content-Length"},
        {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -5", body,
         "Malformed message: Invalid Content-Length: -5"},
        {"a chunk size of letters", chunkedHead, chunked("zz"), "Malformed message: Invalid chunk size: zz"},
        {"a negative chunk size", chunkedHead, chunked("-5"), "Malformed message: Invalid chunk size: -5"},
        {"an empty chunk size", chunkedHead, chunked(""), "Malformed message: Invalid chunk size"},
        {"a chunk size beyond 64 bits", chunkedHead, chunked("10000000000000000"),
         "Malformed message: Invalid chunk size: 10000000000000000"},
        {"a chunk size with a tail", chunkedHead, chunked("5zz"), "Malformed message: Invalid chunk size: 5zz"},
    };
    ModuleFileOnDisk file;
    for (const auto& reply : replies) {
        // Connection: close is appended to every head. Reading the whole request first keeps the
        // close from turning into a reset.
        RawReplier master(reply.head + "\r\nConnection: close\r\n\r\n" + reply.body, RawReplier::After::Close,
                          RawReplier::Reads::WholeRequest);
        for (const auto& call : everyCall(file)) {
            SCOPED_TRACE(std::string(reply.name) + ": " + call.name);
            auto client = clientOf(master.port());
            const Outcome outcome = outcomeOf([&] { call.run(client); });
            EXPECT_EQ("other", outcome.kind);
            EXPECT_EQ(call.context + " Error: " + reply.cause, outcome.message);
        }
    }
}

TEST(BinaryHTTPClient, ChunksAreReadWhateverTheirSizesAndExtensions) {
    auto status = std::make_shared<vexa::JobStatus>("job", "u-7");
    const std::string body = envelope(false, "", vexa::ENTITY_JOB_STATUS, status, true);
    // The envelope cut into pieces of the given sizes, each with the size line
    // that lineOf makes.
    const auto chunks = [&body](std::size_t piece, const std::function<std::string(std::size_t)>& lineOf,
                                const std::string& lineEnd) {
        std::string framed;
        for (std::size_t at = 0; at < body.size(); at += piece) {
            const std::string part = body.substr(at, piece);
            framed += lineOf(part.size()) + lineEnd + part + lineEnd;
        }
        return framed + "0" + lineEnd + "Trailer: x" + lineEnd + lineEnd;
    };
    // Hex without leading zeros, in upper case when asked.
    const auto hex = [](std::size_t size, bool upper) {
        std::ostringstream text;
        if (upper) text << std::uppercase;
        text << std::hex << size;
        return text.str();
    };
    const struct {
        const char* name;
        std::string body;
    } framings[] = {
        {"one chunk", chunks(body.size(), [&](std::size_t n) { return hex(n, false); }, "\r\n")},
        {"a chunk for each byte", chunks(1, [&](std::size_t n) { return hex(n, false); }, "\r\n")},
        {"sixteen digits, upper case", chunks(7, [&](std::size_t n) {
             // A 7-byte piece gives 7, padded to 0000000000000007: sixteen digits must be read as
             // a size.
             const std::string digits = hex(n, true);
             return std::string(16 - digits.size(), '0') + digits;
         }, "\r\n")},
        {"extensions", chunks(5, [&](std::size_t n) { return hex(n, false) + " ;name=\"value\";flag"; }, "\r\n")},
        {"bare line feeds", chunks(9, [&](std::size_t n) { return hex(n, false); }, "\n")},
    };
    for (const auto& framing : framings) {
        SCOPED_TRACE(framing.name);
        RawReplier master("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + framing.body,
                          RawReplier::After::Close, RawReplier::Reads::WholeRequest);
        auto client = clientOf(master.port());
        std::shared_ptr<vexa::JobStatus> got;
        // Every framing must decode to the same status. The uuid shows the pieces were joined back
        // in order.
        const Outcome outcome = outcomeOf([&] { got = client.getJobStatus("u-7"); });
        EXPECT_EQ("no exception", outcome.kind) << outcome.message;
        ASSERT_NE(nullptr, got);
        EXPECT_EQ("u-7", got->getUuid());
    }
}

TEST(BinaryHTTPClient, InterimRepliesAreSkippedAndTheFinalOneCounts) {
    const std::string refusal = "Failed to find module. Module name: x";
    const struct {
        const char* name;
        std::string interim;
    } interims[] = {
        {"100 Continue", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"102 Processing", "HTTP/1.1 102 Processing\r\n\r\n"},
        {"103 Early Hints with links",
         "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\nLink: </run.js>; rel=preload\r\n\r\n"},
        {"several in a row",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
         "HTTP/1.1 103 Early Hints\r\nLink: </a>; rel=preload\r\n\r\nHTTP/1.1 199 Unknown\r\n\r\n"},
    };
    const ModuleFileOnDisk file;
    auto status = std::make_shared<vexa::JobStatus>("job", "u-7");
    for (const auto& interim : interims) {
        SCOPED_TRACE(interim.name);
        // Interim replies come before one complete success. Every call must succeed, and
        // getJobStatus must read the final reply's status.
        RawReplier success(interim.interim + httpReply(envelope(false, "", vexa::ENTITY_JOB_STATUS, status, true)),
                           RawReplier::After::Close, RawReplier::Reads::WholeRequest);
        for (const auto& call : everyCall(file)) {
            auto client = clientOf(success.port());
            const Outcome outcome = outcomeOf([&] { call.run(client); });
            EXPECT_EQ("no exception", outcome.kind) << call.name << ": " << outcome.message;
        }
        auto client = clientOf(success.port());
        const auto got = client.getJobStatus("u-7");
        ASSERT_NE(nullptr, got);
        EXPECT_EQ("u-7", got->getUuid());
        // The same interim replies before a failure envelope. The refusal text must come through
        // for every call.
        RawReplier failure(interim.interim + httpReply(envelope(true, refusal, vexa::ENTITY_NONE, nullptr, true)),
                           RawReplier::After::Close, RawReplier::Reads::WholeRequest);
        for (const auto& call : everyCall(file)) {
            auto refused = clientOf(failure.port());
            EXPECT_EQ(call.context + " Error: " + refusal, failureOf([&] { call.run(refused); })) << call.name;
        }
    }
    // After 101 the connection would speak another protocol, which no call
    // asked for: no final reply follows, and the call fails with the status.
    RawReplier switching("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" +
                             httpReply(envelope(false, "", vexa::ENTITY_NONE, nullptr, true)),
                         RawReplier::After::Close, RawReplier::Reads::WholeRequest);
    for (const auto& call : everyCall(file)) {
        auto client = clientOf(switching.port());
        EXPECT_EQ(call.context + " Error: HTTP status 101 Switching Protocols", failureOf([&] { call.run(client); }))
            << call.name;
    }
}

TEST(BinaryHTTPClient, AnUploadTheMasterStopsReadingFailsAfterOneTimeOut) {
    // The master takes the head, then neither reads nor answers nor closes:
    // 16 MiB never fit the loopback socket buffers.
    RawReplier stalled("", RawReplier::After::Hold);
    ModuleFileOnDisk file(std::size_t(16) << 20);
    // A 3 second time-out, the unit used in the bounds below.
    const int timeout = 3;
    auto client = clientOf(stalled.port(), true, timeout);
    const Outcome outcome = outcomeOf([&] { client.uploadModule(module(), file.path()); });
    // Counted from the last bytes the master took, not from the call's start:
    // loading and sending the file take what the machine's load makes them.
    const auto held = std::chrono::steady_clock::now() - stalled.lastTaken();
    EXPECT_EQ("time-out", outcome.kind);
    EXPECT_EQ("Failed upload module Error: Timeout", outcome.message);
    // One time-out: not none (the client may have filled the buffers before
    // the master's thread read the head), not one for each piece of the body
    // still to send, nor a second one waiting for a reply.
    EXPECT_GT(held, std::chrono::seconds(timeout - 1));
    EXPECT_LT(held, std::chrono::seconds(2 * timeout));
}

TEST(BinaryHTTPClient, AnUploadTheMasterReadsSlowlyButSteadilySucceeds) {
    // Reading 32 KiB each 50 ms, the master takes several time-outs in all
    // for the module, and longer than one for what the socket buffers hold
    // when the last byte has been handed to them.
    ScriptedMaster master;
    // 32 KiB every 50 ms is about 640 KiB/s, so the 3 MiB file takes close to 5 s against a 2
    // second time-out.
    master.setReadPace(32 << 10, 50);
    master.setReply(envelope(false, "", vexa::ENTITY_NONE, nullptr, true));
    ModuleFileOnDisk file(std::size_t(3) << 20);
    auto client = clientOf(master.port(), true, 2);
    const Outcome outcome = outcomeOf([&] { client.uploadModule(module(), file.path()); });
    EXPECT_EQ("no exception", outcome.kind) << outcome.message;
    vexa::ModuleFile sent(file.path());
    sent.loadData();
    const auto requests = master.requests();
    ASSERT_EQ(1u, requests.size());
    // EXPECT_TRUE on == avoids printing two 3 MiB strings on failure. Only the size read is
    // printed.
    EXPECT_TRUE(bytesOf(*module(), true) + bytesOf(sent, true) == requests[0].body)
        << "the master read " << requests[0].body.size() << " bytes";
}

TEST(BinaryHTTPClient, ResultCallsGiveEmptyPointerForMissingOrOtherEntity) {
    ScriptedMaster master;
    ModuleFileOnDisk file;
    const struct {
        const char* name;
        std::string reply;
    } replies[] = {
        {"no entity", envelope(false, "", vexa::ENTITY_NONE, nullptr, true)},
        {"a module", envelope(false, "", vexa::ENTITY_MODULE, module(), true)},
    };
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply.name);
        // An envelope with no entity, or with an entity of another kind, makes each result call
        // return null instead of throwing.
        master.setReply(reply.reply);
        auto client = clientOf(master.port());
        auto sent = job();
        EXPECT_EQ(nullptr, client.getDeviceList());
        EXPECT_EQ(nullptr, client.getKernelList("linear", "1.0", 1));
        EXPECT_EQ(nullptr, client.getKernel("linear", "1.0", 1, "saxpy"));
        EXPECT_EQ(nullptr, client.runJob(sent));
        EXPECT_EQ(nullptr, client.runJobAsync(sent));
        EXPECT_EQ(nullptr, client.getJobResult("u"));
        EXPECT_EQ(nullptr, client.getJobStatus("u"));
    }
    // The calls without a result ignore whatever entity a success carries.
    for (const auto& call : everyCall(file)) {
        auto client = clientOf(master.port());
        // With the last reply set, each call returns normally whatever the envelope carries.
        EXPECT_NO_THROW(call.run(client)) << call.name;
    }
}

TEST(BinaryHTTPClient, ResultCallsReturnTheEntityTheyAskFor) {
    for (const bool order : {false, true}) {
        ScriptedMaster master;
        // Each byte order gets its own master and client. Every reply below is encoded in that
        // same order.
        auto client = clientOf(master.port(), order);

        auto status = std::make_shared<vexa::JobStatus>("job", "u-7");
        // isJobFinished must be true for the execution status set here.
        status->setExecutionStatus(2);
        master.setReply(envelope(false, "", vexa::ENTITY_JOB_STATUS, status, order));
        auto gotStatus = client.getJobStatus("u-7");
        ASSERT_NE(nullptr, gotStatus);
        EXPECT_EQ("u-7", gotStatus->getUuid());
        EXPECT_TRUE(gotStatus->isJobFinished());

        auto result = std::make_shared<vexa::JobResult>("job", "u-7");
        result->addTaskResult(std::make_shared<vexa::TaskResult>("task", "t-1", kernel()->getParameterList()));
        master.setReply(envelope(false, "", vexa::ENTITY_JOB_RESULT, result, order));
        auto sent = job();
        auto gotResult = client.runJob(sent);
        ASSERT_NE(nullptr, gotResult);
        // 4 is the length of y in kernel(), carried back through the task result.
        EXPECT_EQ(4, gotResult->getTaskResult("task")->getParameterByName("y")->getValue()->getLength());

        auto modules = std::make_shared<vexa::ModuleList>();
        modules->addModule(module());
        master.setReply(envelope(false, "", vexa::ENTITY_MODULE_LIST, modules, order));
        auto gotModules = client.getModuleList();
        ASSERT_NE(nullptr, gotModules);
        ASSERT_EQ(1u, gotModules->getModules().size());
        EXPECT_EQ("linear", gotModules->getModules()[0]->getName());

        master.setReply(envelope(false, "", vexa::ENTITY_KERNEL_LIST, kernelList(kernel()), order));
        auto gotKernels = client.getKernelList("linear", "1.0", 1);
        ASSERT_NE(nullptr, gotKernels);
        EXPECT_EQ("saxpy", gotKernels->getKernelList().at(0)->getName());
    }
}

TEST(BinaryHTTPClient, FailuresOutsideTheEnvelopeKeepTheirOwnExceptionClass) {
    // No master: POCO's own connection failure, without a context text.
    Poco::UInt16 closedPort = 0;
    {
        // A listener on port 0 takes a free port, and leaving the scope closes it. Connecting
        // there is then expected to be refused.
        Poco::Net::ServerSocket socket(Poco::Net::SocketAddress("127.0.0.1", 0));
        closedPort = socket.address().port();
    }
    auto refused = clientOf(closedPort);
    // The refusal keeps its own class, ConnectionRefusedException, without being wrapped.
    EXPECT_THROW(refused.getModuleList(), Poco::Net::ConnectionRefusedException);

    // A master that never answers: the time-out (its text carries the call's
    // context, as for every reply that stops arriving).
    SilentListener silent;
    auto waiting = clientOf(silent.port(), true, 1);
    auto sent = job();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(waiting.runJob(sent), Poco::TimeoutException);
    // A 1 second time-out must end the call well within 10 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // A reply in the other byte order fails in the codec.
    ScriptedMaster master;
    auto modules = std::make_shared<vexa::ModuleList>();
    modules->addModule(module());
    // A reply in native order, read by a client set to network order.
    master.setReply(envelope(false, "", vexa::ENTITY_MODULE_LIST, modules, false));
    auto crossed = clientOf(master.port(), true);
    const std::string failure = failureOf([&] { crossed.getModuleList(); });
    // The codec's failure does not carry the call's context, and some failure must occur.
    EXPECT_EQ(std::string::npos, failure.find("Failed load module list")) << failure;
    EXPECT_NE("no exception", failure);
}

TEST(VexaManager, TakesTheTimeOutBeforeTheByteOrderFlag) {
    ScriptedMaster master;
    auto list = kernelList(kernel());
    master.setReply(envelope(false, "", vexa::ENTITY_KERNEL_LIST, list, true));
    // The time-out comes before the byte-order flag: 30 and then true here. Network order must
    // then hold in both directions.
    vexa::VexaManager manager("127.0.0.1", master.port(), kUser, kPassword, 30, true);
    auto sent = job();
    manager.runJobAsync(sent);
    // Big-endian both ways: the body sent and the reply read.
    ASSERT_NE(nullptr, manager.getKernelList("linear", "1.0", 1));
    const auto requests = master.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ(bytesOf(*sent, true), requests[0].body);
    // Two calls, two connections.
    EXPECT_EQ(2, master.connections());

    SilentListener silent;
    // 1 second and native order. The silent listener must time out within 10 seconds, which shows
    // 1 was taken as the time-out.
    vexa::VexaManager waiting("127.0.0.1", silent.port(), kUser, kPassword, 1, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(waiting.getModuleList(), Poco::TimeoutException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(VexaManager, PassesCheckFailuresAndReplyErrorsThrough) {
    ScriptedMaster master;
    master.setReply(envelope(true, "Bad job", vexa::ENTITY_NONE, nullptr, true));
    vexa::VexaManager manager("127.0.0.1", master.port(), kUser, kPassword, 10, true);
    // Type 7 fails the client's check before connecting, with no Error: part in the message.
    EXPECT_EQ("Failed load kernel list. Incorrect module type",
              failureOf([&] { manager.getKernelList("linear", "1.0", 7); }));
    EXPECT_EQ("Failed load job status Error: Bad job", failureOf([&] { manager.getJobStatus("u"); }));
    // Only the getJobStatus call connected. The refused check opened no connection.
    EXPECT_EQ(1, master.connections());
}

}  // namespace
