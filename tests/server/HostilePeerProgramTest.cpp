// The program against hostile peers over loopback: "engines" that register
// through the engine port and answer the master's device query badly. Each
// ends in a clear error or a refusal, the program keeps serving, and its
// memory stays far below what the peers asked for.

#include <sys/types.h>

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "model/DataType.h"
#include "model/EngineSystemInfo.h"
#include "model/Job.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/ValueInt.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/StandInEngine.h"

namespace {

using Reply = vexa_test::StandInEngine::Reply;

// "max.request.size" of the program, and bare counts that keep each array
// below it but ask for 256 times it in all.
constexpr int kBudget = 4 << 20;
constexpr int kBareArrays = 1024;
constexpr int kBareBytesEach = 1 << 20;

std::string systemInfo(int port) {
    vexa_server::EngineSystemInfo info(port, "hostile");
    info.setIpAddress("127.0.0.1");
    info.setSystemStatus(true);
    std::ostringstream out;
    info.serializeBinary(out, true);
    return out.str();
}

struct HostileCase {
    const char* what;
    Reply reply;
    // What the master's log line about the failed device query holds;
    // empty: the reply is read, but carries no device.
    std::string logged;
};

}  // namespace

TEST(HostilePeers, EachEndsInAClearErrorAndTheProgramServesOnInBoundedMemory) {
    ServerProgram program;
    program.keys()["max.request.size"] = std::to_string(kBudget);
    program.keys()["communication.timeout"] = "1";
    program.start();
    ASSERT_TRUE(program.networkByteOrder());
    const pid_t pid = program.process().pid();
    const long rssAtStart = vexa_test::statusKiB(pid, "VmRSS");
    ASSERT_GT(rssAtStart, 0);

    const HostileCase cases[] = {
        {"bare-count arrays", Reply::BareCounts,
         "Failed deserialize kernel parameter value. Array length exceeds the request size"},
        {"body cut short", Reply::Cut, "value binary deserialize"},
        {"wrong entity", Reply::OtherEntity, ""},
        {"trickle past the deadline", Reply::Trickle, "Timeout"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vexa_test::StandInEngine hostile(true);
        hostile.setBareCounts(kBareArrays, kBareBytesEach);
        hostile.setTricklePause(100);
        hostile.setDeviceReply(c.reply);
        const HttpReply registration =
            request(program.enginePort(), "POST", "binary/upload_system_info", systemInfo(hostile.port()));
        EXPECT_EQ(200, registration.status);
        EXPECT_NO_THROW(readEnvelope(registration.body, true));
        ASSERT_FALSE(hostile.requests().empty());
        EXPECT_EQ("/binary/device", hostile.requests()[0].target);
        if (!c.logged.empty()) {
            const std::string log = program.log();
            const std::string line = "Failed to check engine status. Engine IpAddress: 127.0.0.1 port: " +
                                     std::to_string(hostile.port()) + " ";
            const std::size_t at = log.find(line);
            ASSERT_NE(std::string::npos, at) << log;
            EXPECT_NE(std::string::npos, log.substr(at, log.find('\n', at) - at).find(c.logged)) << log;
        }

        // Serving on: the client port answers, and a sound engine registers.
        const HttpReply modules = request(program.clientPort(), "GET", "/binary/module_list");
        EXPECT_EQ(200, modules.status);
        EXPECT_FALSE(readEnvelope(modules.body, true).failed);
        vexa_test::StandInEngine sound(true);
        const HttpReply soundRegistration =
            request(program.enginePort(), "POST", "binary/upload_system_info", systemInfo(sound.port()));
        EXPECT_FALSE(readEnvelope(soundRegistration.body, true).failed);
        EXPECT_EQ(1u, sound.requests().size());
    }

    // Each bare-count reply asked for 1 GiB; the budget held it to 4 MiB.
    const long peak = vexa_test::statusKiB(pid, "VmHWM");
    EXPECT_LT(peak - rssAtStart, 128L * 1024) << "peak " << peak << " KiB, at start " << rssAtStart << " KiB";
    EXPECT_EQ(0, program.stop());
}

// A job of 100,000 global values whose one task names each of them, and one
// more that the job lacks: it is read and checked in one pass and refused,
// well within the client's wait, and the program serves on.
TEST(HostilePeers, AJobOfAHundredThousandGlobalValuesIsRefusedAtOnce) {
    constexpr int kValues = 100000;
    vexa_server::Job job("globals", 1, 1, 1, 1, 1, 1, 0);
    auto kernel = std::make_shared<vexa_server::Kernel>("sum", "blas", "1.0", 1, "");
    for (int i = 0; i <= kValues; ++i) {
        const std::string name = "g" + std::to_string(i);
        if (i < kValues) job.addGlobalValue(std::make_shared<vexa_server::ValueInt>(i, name));
        auto parameter = std::make_shared<vexa_server::Parameter>(name, i, vexa_server::DATA_TYPE_INT,
                                                                  vexa_server::PARAMETER_TYPE_INPUT, "");
        parameter->setGlobalValue(name);
        kernel->addParameter(parameter);
    }
    job.addTask(std::make_shared<vexa_server::Task>("task", kernel, 1, 1, 1, 1, 1, 1, 0));
    std::ostringstream body;
    job.serializeBinary(body, true);

    ServerProgram program;
    program.start();
    const HttpReply reply = request(program.clientPort(), "POST", "/binary/run_job_async", body.str());
    ASSERT_EQ(200, reply.status);
    const Envelope refusal = readEnvelope(reply.body, true);
    EXPECT_TRUE(refusal.failed);
    EXPECT_EQ(0u, refusal.message.rfind("Failed validation job name: globals id : ", 0)) << refusal.message;

    const HttpReply modules = request(program.clientPort(), "GET", "/binary/module_list");
    EXPECT_FALSE(readEnvelope(modules.body, true).failed);
    EXPECT_EQ(0, program.stop());
}
