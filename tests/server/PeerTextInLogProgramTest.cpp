// The program's log against peers that put line breaks and terminal escapes
// into the texts it logs: every such byte is written escaped, so no peer can
// forge a log line or reach the terminal of whoever reads the log.

#include <memory>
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
#include "model/TaskGroupResultList.h"
#include "model/ValueInt.h"
#include "tests/server/ServerProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/StandInEngine.h"

namespace {

using namespace vexa_server;

// What a hostile peer appends: a line of its own, a screen-clearing escape
// and a byte no text holds.
const std::string kForged = "FORGED by a peer";
const std::string kInjected = "\n" + kForged + "\x1b[2J\x01";

template <class Entity>
std::string bytesOf(Entity& entity) {
    std::ostringstream out;
    entity.serializeBinary(out, true);
    return out.str();
}

// A job that passes validation and then fails on its module, which no
// catalogue holds: the master logs its name while it runs it.
std::string jobNamed(const std::string& name) {
    Job job(name, 1, 1, 1, 1, 1, 1, 0);
    auto kernel = std::make_shared<Kernel>("k", "no-such-module", "1.0", 1, "");
    auto parameter = std::make_shared<Parameter>("n", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    parameter->setValue(std::make_shared<ValueInt>(1, "n"));
    kernel->addParameter(parameter);
    job.addTask(std::make_shared<Task>("task", kernel, 1, 1, 1, 1, 1, 1, 0));
    return bytesOf(job);
}

}  // namespace

TEST(PeerTextInLog, ControlBytesArriveEscapedOnEveryLogger) {
    ServerProgram program;
    program.keys()["communication.timeout"] = "1";
    program.start();

    // A job name on the open job route.
    const HttpReply job = request(program.clientPort(), "POST", "/binary/run_job_async", jobNamed("job" + kInjected));
    EXPECT_FALSE(readEnvelope(job.body, true).failed) << readEnvelope(job.body, true).message;

    // A result list's job name and uuid from an engine.
    TaskGroupResultList results(4711, "results" + kInjected, "uuid" + kInjected);
    const HttpReply uploaded =
        request(program.enginePort(), "POST", "binary/upload_task_result_list", bytesOf(results));
    EXPECT_FALSE(readEnvelope(uploaded.body, true).failed);

    // An engine's status message, and the error text it answers the
    // master's device query with.
    vexa_test::StandInEngine engine(true);
    engine.setDeviceReply(vexa_test::StandInEngine::Reply::Error);
    engine.setErrorText("device" + kInjected);
    EngineSystemInfo info(engine.port(), "engine" + kInjected);
    info.setSystemStatus(true);
    info.setSystemMessage("status" + kInjected);
    const HttpReply registered = request(program.enginePort(), "POST", "binary/upload_system_info", bytesOf(info));
    EXPECT_FALSE(readEnvelope(registered.body, true).failed);

    // A static-file target: a request line holds no line break, but the rest,
    // which makes it no URI; it is refused before anything logs it.
    const HttpReply page = rawExchange(program.clientPort(),
                                       "GET /page\x1b[2J\x01.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(400, page.status);

    // Every path has logged its line once these are there.
    for (const char* line : {"Failed run job id: ", "Can not find task group for job name results",
                             "Failed to check engine status"}) {
        EXPECT_TRUE(vexa_test::eventually([&] { return program.log().find(line) != std::string::npos; }))
            << line << "\n" << program.log();
    }
    EXPECT_EQ(0, program.stop());

    const std::string log = program.log();
    EXPECT_NE(std::string::npos, log.find("job\\x0A" + kForged + "\\x1B[2J\\x01")) << log;
    EXPECT_EQ(std::string::npos, log.find("/page")) << log;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_NE(0u, line.rfind(kForged, 0)) << line;
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE(byte >= 0x20 && byte != 0x7F) << "byte " << static_cast<int>(byte) << " in: " << line;
        }
    }
}
