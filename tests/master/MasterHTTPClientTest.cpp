/*
 * Drives MasterHTTPClient against a StandInEngine listening on loopback and checks both ends of
 * each exchange: the requests the engine recorded (method, target, version, headers, body) and
 * what the client makes of each reply. getCalls pairs each of the four client calls with the
 * engine setter for the reply that call meets and with the prefix the client puts before an
 * engine's error text. This lets the error, time-out and connection tests loop over all four calls
 * in the same way. clientOf builds a client on the engine's port and in the byte order the engine
 * was constructed with. Upload bodies are therefore compared against serializeBinary in that same
 * order.
 */
#include <functional>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Event.h>
#include <Poco/Exception.h>
#include <Poco/Mutex.h>
#include <Poco/Net/NetException.h>
#include <gtest/gtest.h>

#include "master/MasterHTTPClient.h"
#include "model/Parameter.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "tests/support/SampleTaskList.h"
#include "tests/support/StandInEngine.h"

using namespace vexa_server;
using vexa_test::StandInEngine;

namespace {

using Reply = StandInEngine::Reply;

// One of the client's calls, with the stand-in's switch for its path.
struct Call {
    // Label printed in failure messages to tell the four calls apart.
    const char* name;
    // Sets the StandInEngine reply that this call's request will meet, so a loop can give each
    // call its turn at the same reply.
    std::function<void(StandInEngine&, Reply)> setReply;
    // Makes the call on the given client; any return value is dropped, since the loops only look
    // at what it throws.
    std::function<void(MasterHTTPClient&)> run;
    // Prefix the client puts before the engine's error text; the error-envelope test expects this
    // prefix followed directly by the engine's message.
    const char* errorText;
};

// Built once, on first use, as a function-local static, so every test loops over the same four
// entries; the upload sends a sample list of group 1 with 2 tasks.
const std::vector<Call>& getCalls() {
    static const std::vector<Call> calls = {
        {"uploadTaskList", [](StandInEngine& e, Reply r) { e.setUploadReply(r); },
         [](MasterHTTPClient& c) { c.uploadTaskList(vexa_test::makeSampleTaskList(1, 2)); },
         "Failed to upload task list request. Error: "},
        {"getEngineDevice", [](StandInEngine& e, Reply r) { e.setDeviceReply(r); },
         [](MasterHTTPClient& c) { c.getEngineDevice(); }, "Failed to get engine device request. Error: "},
        {"getEngineSystemInfo", [](StandInEngine& e, Reply r) { e.setSystemInfoReply(r); },
         [](MasterHTTPClient& c) { c.getEngineSystemInfo(); },
         "Failed to get engine system information request. Error: "},
        {"cleanModule", [](StandInEngine& e, Reply r) { e.setClearReply(r); },
         [](MasterHTTPClient& c) { c.cleanModule(); }, "Failed clean module request. Error: "},
    };
    return calls;
}

// Passes the engine's own byte order, so the client encodes and decodes in the order the engine
// was built with; timeoutSeconds defaults to 5, and the time-out tests pass 1.
MasterHTTPClient clientOf(const StandInEngine& engine, int timeoutSeconds = 5) {
    return MasterHTTPClient("127.0.0.1", engine.port(), timeoutSeconds, engine.networkByteOrder());
}

}  // namespace

// Both queries must go out as GET, with no body and neither Transfer-Encoding nor Content-Type,
// recorded in the order made: device first, then system info.
TEST(MasterHTTPClient, GetRequestsCarryNoBody) {
    StandInEngine engine(true);
    auto client = clientOf(engine);
    client.getEngineDevice();
    client.getEngineSystemInfo();
    const auto requests = engine.requests();
    ASSERT_EQ(2u, requests.size());
    const std::vector<std::string> targets = {"/binary/device", "/binary/system_info"};
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ("GET", requests[i].method);
        EXPECT_EQ(targets[i], requests[i].target);
        EXPECT_EQ("HTTP/1.1", requests[i].version);
        EXPECT_TRUE(requests[i].body.empty());
        EXPECT_FALSE(requests[i].hasHeader("Transfer-Encoding"));
        EXPECT_FALSE(requests[i].hasHeader("Content-Type"));
    }
}

// Even an empty clear request must state Content-Length 0 rather than leave the length out.
TEST(MasterHTTPClient, ClearRequestIsAnEmptyPostWithItsLength) {
    StandInEngine engine(false);
    auto client = clientOf(engine);
    client.cleanModule();
    const auto requests = engine.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].method);
    EXPECT_EQ("/binary/clear_module", requests[0].target);
    EXPECT_EQ("HTTP/1.1", requests[0].version);
    EXPECT_EQ("application/octet-stream", requests[0].header("Content-Type"));
    EXPECT_EQ("0", requests[0].header("Content-Length"));
    EXPECT_TRUE(requests[0].body.empty());
}

TEST(MasterHTTPClient, UploadPostsTheListWithItsLength) {
    // Runs once per byte order, since the body is the list serialized in the engine's order.
    for (bool order : {true, false}) {
        StandInEngine engine(order);
        auto client = clientOf(engine);
        auto list = vexa_test::makeSampleTaskList(17, 3);
        std::ostringstream expected;
        // Serialized before the upload, so expected holds the exact bytes the client must send;
        // Content-Length must equal their size, and no chunked encoding may be used.
        list->serializeBinary(expected, order);
        client.uploadTaskList(list);
        const auto requests = engine.requests();
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("POST", requests[0].method);
        EXPECT_EQ("/binary/upload_task_list", requests[0].target);
        EXPECT_EQ("HTTP/1.1", requests[0].version);
        EXPECT_EQ("application/octet-stream", requests[0].header("Content-Type"));
        EXPECT_EQ(std::to_string(expected.str().size()), requests[0].header("Content-Length"));
        EXPECT_FALSE(requests[0].hasHeader("Transfer-Encoding"));
        EXPECT_EQ(expected.str(), requests[0].body);
        // The engine also parses the body back, so its group id 17 and its 3 tasks must survive
        // the trip.
        const auto taken = engine.taskLists();
        ASSERT_EQ(1u, taken.size());
        EXPECT_EQ(17, taken[0]->getGroupId());
        EXPECT_EQ(3u, taken[0]->getTaskList().size());
    }
}

// A null list must throw before any connection is made, so the engine records no request at all.
TEST(MasterHTTPClient, NullTaskListIsRefusedBeforeSending) {
    StandInEngine engine(true);
    auto client = clientOf(engine);
    EXPECT_THROW(client.uploadTaskList(nullptr), Poco::Exception);
    EXPECT_TRUE(engine.requests().empty());
}

// The stand-in's report on a taken list, in each of its modes, as a later
// engine-port test will receive it.
TEST(MasterHTTPClient, TakenListIsReportedWithComputedValues) {
    using Results = StandInEngine::Results;
    // mode is the engine's results setting; reported says whether any report arrives, and the
    // remaining fields are what that report must hold.
    struct Case {
        Results mode;
        bool reported;
        std::int64_t groupId;
        std::size_t tasks;
        int state;
    };
    // Against an upload of group 5 with 3 tasks: TooFew drops one task, WrongIds reports group 6,
    // Failures reports state 3 where Complete gives 2, and Nothing sends no report.
    const std::vector<Case> cases = {
        {Results::Complete, true, 5, 3, 2}, {Results::TooFew, true, 5, 2, 2}, {Results::WrongIds, true, 6, 3, 2},
        {Results::Failures, true, 5, 3, 3}, {Results::Nothing, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        StandInEngine engine(true);
        Poco::Mutex mutex;
        Poco::Event arrived;
        std::vector<std::shared_ptr<TaskGroupResultList>> reports;
        engine.setResults(c.mode);
        // The handler runs on the engine's thread, so the vector is guarded by the mutex and the
        // event wakes the waiting test.
        engine.setResultHandler([&](const std::shared_ptr<TaskGroupResultList>& report) {
            Poco::Mutex::ScopedLock lock(mutex);
            reports.push_back(report);
            arrived.set();
        });
        clientOf(engine).uploadTaskList(vexa_test::makeSampleTaskList(5, 3, "job", "uuid-5"));
        // Waits up to 5 s where a report is due but only 300 ms where none is, so the silent case
        // stays short; the mode is printed on failure.
        EXPECT_EQ(c.reported, arrived.tryWait(c.reported ? 5000 : 300)) << int(c.mode);
        // Held through the checks, so a late report cannot be pushed while reports is being read.
        Poco::Mutex::ScopedLock lock(mutex);
        if (!c.reported) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(1u, reports.size());
        const auto& report = *reports[0];
        EXPECT_EQ(c.groupId, report.getGroupId());
        EXPECT_EQ("job", report.getJobName());
        EXPECT_EQ("uuid-5", report.getJobUuid());
        ASSERT_EQ(c.tasks, report.getTaskResultList().size());
        ASSERT_EQ(c.tasks, report.getTaskStatusList().size());
        for (std::size_t t = 0; t < c.tasks; ++t) {
            const auto& result = *report.getTaskResultList()[t];
            EXPECT_EQ("task " + std::to_string(t), result.getTaskName());
            EXPECT_EQ(c.state, result.getExecutionStatus());
            EXPECT_EQ(c.state, report.getTaskStatusList()[t]->getExecutionStatus());
            // Every task's data must read 2, 4, 6, 8 whatever its index, while out holds four
            // copies of index + 1, so task 0 gives 1.0 and task 2 gives 3.0.
            auto data = static_cast<const float*>(result.getParameterByName("data")->getValue()->getData());
            EXPECT_EQ((std::vector<float>{2, 4, 6, 8}), std::vector<float>(data, data + 4));
            auto out = static_cast<const double*>(result.getParameterByName("out")->getValue()->getData());
            EXPECT_EQ(std::vector<double>(4, double(t + 1)), std::vector<double>(out, out + 4));
        }
    }
}

// Every way of ending a reply body is tried in each byte order, six engines in all; device major 9
// proves the device was really decoded, and the port fields must match the engine's port.
TEST(MasterHTTPClient, ReadsRepliesOfEveryFramingInBothOrders) {
    using Framing = StandInEngine::Framing;
    for (bool order : {true, false}) {
        for (Framing framing : {Framing::ContentLength, Framing::Chunked, Framing::CloseDelimited}) {
            StandInEngine engine(order);
            engine.setFraming(framing);
            engine.setDeviceMajor(9);
            auto client = clientOf(engine);
            auto device = client.getEngineDevice();
            ASSERT_TRUE(device) << order << " " << int(framing);
            EXPECT_EQ(9, device->getMajor());
            EXPECT_EQ(engine.port(), device->getPort());
            auto info = client.getEngineSystemInfo();
            ASSERT_TRUE(info);
            EXPECT_EQ(engine.port(), info->getPort());
            EXPECT_TRUE(info->getSystemStatus());
            EXPECT_EQ("ready", info->getSystemMessage());
            EXPECT_NO_THROW(client.cleanModule());
            EXPECT_NO_THROW(client.uploadTaskList(vexa_test::makeSampleTaskList(1, 1)));
        }
    }
}

// For the two queries, a reply with no entity, or with an entity of another type, is not an error:
// each query returns an empty pointer.
TEST(MasterHTTPClient, MissingOrOtherEntityGivesEmptyResult) {
    for (Reply reply : {Reply::NoEntity, Reply::OtherEntity}) {
        StandInEngine engine(true);
        engine.setDeviceReply(reply);
        engine.setSystemInfoReply(reply);
        auto client = clientOf(engine);
        EXPECT_FALSE(client.getEngineDevice());
        EXPECT_FALSE(client.getEngineSystemInfo());
    }
}

// Each call in turn meets an error envelope with the same text; the exception's message must be
// the call's prefix plus that text, and its code must be 0.
TEST(MasterHTTPClient, ErrorEnvelopeGivesTheCallsTextAndTheMessage) {
    StandInEngine engine(true);
    engine.setErrorText("engine says no");
    auto client = clientOf(engine);
    for (const auto& call : getCalls()) {
        call.setReply(engine, Reply::Error);
        try {
            call.run(client);
            ADD_FAILURE() << call.name << " did not throw";
        } catch (const Poco::Exception& e) {
            EXPECT_EQ(std::string(call.errorText) + "engine says no", e.message()) << call.name;
            EXPECT_EQ(0, e.code());
        }
    }
}

// With a 1 s time-out, each call against a hung reply must throw TimeoutException; releaseHung at
// the end lets go of the connections the engine is still holding.
TEST(MasterHTTPClient, SilentEngineFailsWithTimeout) {
    StandInEngine engine(true);
    auto client = clientOf(engine, 1);
    for (const auto& call : getCalls()) {
        call.setReply(engine, Reply::Hang);
        EXPECT_THROW(call.run(client), Poco::TimeoutException) << call.name;
    }
    engine.releaseHung();
}

// Each byte comes within the per-wait time-out, but the whole reply would take
// far longer than the call's deadline.
TEST(MasterHTTPClient, TricklingEngineFailsAtTheOverallDeadline) {
    StandInEngine engine(true);
    // A 300 ms pause between bytes stays under the 1 s wait, so only a deadline on the whole call
    // can make these calls throw.
    engine.setTricklePause(300);
    auto client = clientOf(engine, 1);
    for (const auto& call : getCalls()) {
        call.setReply(engine, Reply::Trickle);
        EXPECT_THROW(call.run(client), Poco::TimeoutException) << call.name;
    }
}

// A connection closed without a reply gives NoMessageException; once the engine is stopped its
// port refuses, and each call throws ConnectionRefusedException instead.
TEST(MasterHTTPClient, ClosedConnectionAndAbsentEngineFail) {
    StandInEngine engine(true);
    auto client = clientOf(engine);
    for (const auto& call : getCalls()) {
        call.setReply(engine, Reply::Close);
        EXPECT_THROW(call.run(client), Poco::Net::NoMessageException) << call.name;
    }
    engine.stop();
    for (const auto& call : getCalls()) {
        EXPECT_THROW(call.run(client), Poco::Net::ConnectionRefusedException) << call.name;
    }
}

// Only 1 to 65535 are accepted: zero, negatives and anything from 65536 up must throw, including
// 65536 + 80, which would become 80 if cut to 16 bits.
TEST(MasterHTTPClient, PortOutsideSixteenBitsIsRefused) {
    struct Case {
        int port;
        bool accepted;
    };
    for (const Case& c : std::vector<Case>{{0, false}, {-1, false}, {65536, false}, {65536 + 80, false},
                                           {1, true}, {65535, true}}) {
        if (c.accepted) {
            EXPECT_NO_THROW(MasterHTTPClient("127.0.0.1", c.port, 1, true)) << c.port;
        } else {
            EXPECT_THROW(MasterHTTPClient("127.0.0.1", c.port, 1, true), Poco::Exception) << c.port;
        }
    }
}

TEST(MasterHTTPClient, TimeoutBelowOneSecondIsOneSecond) {
    // Time-outs of 0 or below become 1 second, while 3 stays 3.
    for (int t : {0, -5}) EXPECT_EQ(1, MasterHTTPClient("127.0.0.1", 80, t, true).getTimeout()) << t;
    EXPECT_EQ(3, MasterHTTPClient("127.0.0.1", 80, 3, true).getTimeout());
    // A time-out of 0 would otherwise mean no limit at all.
    StandInEngine engine(true);
    engine.setDeviceReply(Reply::Hang);
    // Built with 0 on purpose: the hung device query must still time out after the raised floor of
    // 1 second.
    MasterHTTPClient client("127.0.0.1", engine.port(), 0, true);
    EXPECT_THROW(client.getEngineDevice(), Poco::TimeoutException);
    engine.releaseHung();
}
