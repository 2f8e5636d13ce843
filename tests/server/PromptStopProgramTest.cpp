// The program's stop, signalled after connections came and went, while
// the master waits for engines that do not answer, and while catalogue
// changes wait: it ends within its grace plus the rest of the one engine
// request or catalogue change under way, and sends no engine anything and
// changes nothing in the catalogue once it has begun.

#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "JobClient.h"
#include "ServerProgram.h"
#include "model/ExecutionStatus.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/JobStatus.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "tests/support/Eventually.h"
#include "tests/support/StandInEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
using Reply = vexa_test::StandInEngine::Reply;

// The program's grace for requests in progress at the stop.
constexpr int kGraceSeconds = 3;
// Beyond the bound the program states, for a loaded machine.
constexpr int kSlackSeconds = 3;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

const char* const kModuleList = "GET /json/module_list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// A loopback connection to port, closed when it goes. No read waits longer
// than 30 s.
class Peer {
public:
    explicit Peer(Poco::UInt16 port) : _socket(Poco::Net::SocketAddress("127.0.0.1", port)) {
        _socket.setReceiveTimeout(Poco::Timespan(30, 0));
    }

    // Sends the request and waits for the head of its reply, or the close;
    // throws what the socket throws.
    void ask(const std::string& request) {
        _socket.sendBytes(request.data(), static_cast<int>(request.size()));
        char buffer[4096];
        std::string received;
        while (received.find("\r\n\r\n") == std::string::npos) {
            const int n = _socket.receiveBytes(buffer, sizeof(buffer));
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    Poco::Net::StreamSocket _socket;
};

// Connections that end while new ones arrive leave some of a port's threads
// waiting for a connection that another thread took up; the stop ends them at
// once instead of after their idle time. Whether a thread is left so depends
// on how the threads meet, hence several rounds.
TEST(PromptStop, EndsAtOnceAfterConnectionsCameAndWent) {
    constexpr int kRounds = 4;
    constexpr int kPeersPerPort = 32;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServerProgram program;
        program.start();
        const Poco::UInt16 ports[] = {program.clientPort(), program.enginePort()};
        std::vector<std::unique_ptr<Peer>> kept;
        for (int i = 0; i < 2 * kPeersPerPort; ++i) {
            kept.emplace_back(new Peer(ports[i % 2]));
            kept.back()->ask(kModuleList);
        }
        // Each client-port connection is kept alive on a thread of its own
        // (the engine port closes its own after their 501 replies). As many
        // new connections arrive on both ports, each just before one of those
        // ends, and are abandoned.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::vector<std::unique_ptr<Peer>> abandoned;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            abandoned.emplace_back(new Peer(ports[i % 2]));
            kept[i].reset();
        }
        abandoned.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const Clock::time_point signalled = Clock::now();
        EXPECT_EQ(0, program.stop(SIGTERM, 30)) << program.process().output();
        // Nothing is open: the stop need not wait even for its grace.
        EXPECT_LT(secondsSince(signalled), kGraceSeconds + kSlackSeconds);
    }
}

// A thread joined when it goes, also when an assertion leaves the test early.
class JoinedThread {
public:
    template <class Body>
    explicit JoinedThread(Body body) : _thread(body) {}
    ~JoinedThread() { _thread.join(); }

    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;

private:
    std::thread _thread;
};

// What the master is waiting for when the signal comes.
struct EngineCase {
    const char* name;
    int engines;            // each hangs on the clear request
    bool uploadAfterClear;  // a job's upload to the one engine waits behind its clear
};

void PrintTo(const EngineCase& c, std::ostream* out) { *out << c.name; }

class PromptStopDuringEngineRequests : public ::testing::TestWithParam<EngineCase> {};

// A module removal asks each engine in turn to clear its modules; every
// engine hangs on it. The signal comes while the first clear hangs: no
// further clear is sent, nor an upload that waited for the engine, and the
// stop ends within its grace plus the rest of that clear's time-out.
TEST_P(PromptStopDuringEngineRequests, SendsNothingMoreAndEndsWithinTheGracePlusOneRequest) {
    constexpr int kTimeoutSeconds = 4;
    const EngineCase& c = GetParam();
    ServerProgram program;
    program.database().execute("INSERT INTO module (name, version, type) VALUES ('removed', '1.0', 3)");
    program.database().execute("INSERT INTO module (name, version, type) VALUES ('kept', '1.0', 3)");
    program.keys()["communication.timeout"] = std::to_string(kTimeoutSeconds);
    program.start();
    const bool order = program.networkByteOrder();

    std::vector<std::unique_ptr<vexa_test::StandInEngine>> engines;
    for (int i = 0; i < c.engines; ++i) {
        engines.emplace_back(new vexa_test::StandInEngine(order));
        engines.back()->setClearReply(Reply::Hang);
        engines.back()->setUploadReply(Reply::Hang);
        engines.back()->connectToMaster("127.0.0.1", program.enginePort(), 500);
    }
    const auto sent = [&](const std::string& target) {
        std::size_t n = 0;
        for (const auto& engine : engines) n += engine->count(target);
        return n;
    };
    // Each engine is available once its device query has been answered.
    for (const auto& engine : engines) ASSERT_TRUE(engine->waitForRequests(1, 10000));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const JoinedThread removal([port = program.clientPort()] {
        try {
            Peer(port).ask("GET /binary/remove_module?module=removed&moduleVersion=1.0&moduleType=3 HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n\r\n");
        } catch (const Poco::Exception&) {
            // Its reply may come or not: the stop shuts the connection down.
        }
    });
    ASSERT_TRUE(vexa_test::eventually([&] { return sent("/binary/clear_module") > 0; }))
        << "no engine was asked to clear its modules";
    const Clock::time_point firstClear = Clock::now();
    if (c.uploadAfterClear) {
        JobClient client(program.clientPort(), order, 60);
        auto job = JobClient::scaleJob("waiting", "kept", 1, 4);
        const auto accepted = client.runJobAsync(*job);
        ASSERT_FALSE(accepted->getStatus()) << accepted->getError();
        const std::string uuid = std::dynamic_pointer_cast<vexa_server::JobStatus>(accepted->getEntity())->getUuid();
        // Once the job runs its group is queued; then time for its placement
        // to wait for the engine.
        ASSERT_TRUE(vexa_test::eventually([&] {
            const auto status = std::dynamic_pointer_cast<vexa_server::JobStatus>(client.jobStatus(uuid)->getEntity());
            return status && status->getExecutionStatus() == vexa_server::EXECUTION_IN_PROGRESS;
        })) << "the job never started";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_LT(secondsSince(firstClear), kTimeoutSeconds - 1.0) << "the first clear is no longer under way";

    const Clock::time_point signalled = Clock::now();
    EXPECT_EQ(0, program.stop(SIGTERM, 60)) << program.process().output();
    const double took = secondsSince(signalled);

    EXPECT_EQ(1u, sent("/binary/clear_module"));
    EXPECT_EQ(0u, sent("/binary/upload_task_list"));
    EXPECT_LT(took, kGraceSeconds + kTimeoutSeconds + kSlackSeconds);
    const std::string log = program.log();
    EXPECT_NE(std::string::npos, log.find("Request not sent: the server is stopping")) << log;
    // A group the stop kept from its engine is not failed as if the engine
    // had refused it.
    EXPECT_EQ(std::string::npos, log.find("Failed to run task group")) << log;
}

INSTANTIATE_TEST_SUITE_P(Waits, PromptStopDuringEngineRequests,
                         ::testing::Values(EngineCase{"ClearsOfFiveEngines", 5, false},
                                           EngineCase{"UploadBehindAClear", 1, true}),
                         [](const ::testing::TestParamInfo<EngineCase>& info) { return std::string(info.param.name); });

// What a catalogue change's client saw: "ok", the envelope's error, or why
// no reply came.
std::string outcomeOf(const std::function<servertest::BinaryReply()>& call) {
    try {
        const servertest::BinaryReply reply = call();
        return reply.succeeded() ? "ok" : reply.error();
    } catch (const Poco::Exception& exc) {
        return "no reply: " + exc.displayText();
    }
}

// How often text stands in the program's log.
std::size_t logCount(const ServerProgram& program, const std::string& text) {
    const std::string log = program.log();
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

const std::string kRefusedRemoval =
    "Failed to process remove kernel request. Exception: Change not made: the server is stopping";
const std::string kRefusedUpload =
    "Failed to process upload module request. Exception: Change not made: the server is stopping";

// Tens of kernel removals wait for their turn on a large catalogue, each of
// which rereads the whole catalogue. At the signal the one under way runs
// to its end; every other is answered with the refusal and changes nothing,
// and the program ends within its grace plus that one change.
TEST(PromptStopDuringCatalogueChanges, RefusesTheQueuedChangesAndEndsWithinTheGracePlusOneChange) {
    // Large enough that each change (its reread of the whole catalogue) takes
    // a good part of a second, so that the removals queue.
    constexpr int kKernels = 10000;
    constexpr int kQueued = 40;
    ServerProgram program;
    program.database().fillKernels(kKernels, 2);
    program.start();
    // Kernel i of the filled catalogue, as a removal names it.
    const auto removal = [&](int i) {
        vexa_server::Kernel kernel("kernel" + std::to_string(i % 100), "filled" + std::to_string(i / 100), "1.0", 1,
                                   "");
        const std::string body = servertest::bytesOf(kernel);
        return [port = program.clientPort(), body] {
            return servertest::call(port, "POST", "/binary/remove_kernel", body);
        };
    };
    const auto stored = [&](int i) {
        return program.database().count("SELECT count(*) FROM kernel WHERE name = 'kernel" + std::to_string(i % 100) +
                                        "' AND module = 'filled" + std::to_string(i / 100) + "'") == 1;
    };
    const auto storedCount = [&] { return program.database().count("SELECT count(*) FROM kernel"); };

    // One change alone, for the bound: the machine's (and the build's) pace.
    const Clock::time_point alone = Clock::now();
    ASSERT_EQ("ok", outcomeOf(removal(0)));
    const double oneChange = secondsSince(alone);

    std::vector<std::string> outcomes(kQueued);
    {
        std::vector<std::unique_ptr<JoinedThread>> clients;
        for (int i = 1; i <= kQueued; ++i) {
            clients.emplace_back(
                new JoinedThread([&outcomes, i, call = removal(i)] { outcomes[i - 1] = outcomeOf(call); }));
        }
        ASSERT_TRUE(vexa_test::eventually([&] {
            return logCount(program, "Remove kernel request from client IP") >= kQueued + 1;
        })) << "the removals did not all arrive";
        const int before = storedCount();
        ASSERT_GT(before, kKernels - kQueued / 2) << "the changes ran before they could queue";

        const Clock::time_point signalled = Clock::now();
        EXPECT_EQ(0, program.stop(SIGTERM, 120)) << program.process().output();
        const double took = secondsSince(signalled);
        EXPECT_LT(took, kGraceSeconds + oneChange + kSlackSeconds) << "one change took " << oneChange << " s";
        // The one under way, and one that may have begun between the count
        // and the signal.
        EXPECT_LE(before - storedCount(), 2);
    }
    int refused = 0;
    for (int i = 1; i <= kQueued; ++i) {
        const std::string& outcome = outcomes[i - 1];
        if (outcome == kRefusedRemoval) {
            ++refused;
            EXPECT_TRUE(stored(i)) << "refused removal " << i << " was made";
        } else {
            EXPECT_EQ("ok", outcome) << "removal " << i;
            EXPECT_FALSE(stored(i)) << "removal " << i << " answered ok";
        }
    }
    EXPECT_GE(refused, kQueued - 4);
}

// Module uploads wait for a catalogue database that another program holds
// locked (each has stored its file and waits to add its row, or for its
// turn). At the signal they give up: each is answered with the refusal, and
// neither a row nor a file is left.
TEST(PromptStopDuringCatalogueChanges, UploadsWaitingForALockedDatabaseGiveUpAndStoreNothing) {
    constexpr int kUploads = 3;
    ServerProgram program;
    program.start();
    auto lock = program.database().holdWriteLock();
    const std::string modules = program.keys()["module.path"];
    const auto folders = [&] {
        std::vector<std::string> names;
        if (Poco::File(modules).exists()) Poco::File(modules).list(names);
        return names;
    };

    std::vector<std::string> outcomes(kUploads);
    {
        std::vector<std::unique_ptr<JoinedThread>> clients;
        for (int i = 0; i < kUploads; ++i) {
            vexa_server::Module module("locked" + std::to_string(i), "1.0", 3);
            vexa_server::ModuleFile file("locked.ptx", 0, 0, std::vector<char>(64, 'm'));
            const std::string body = servertest::bytesOf(module) + servertest::bytesOf(file);
            clients.emplace_back(new JoinedThread([&outcomes, i, body, port = program.clientPort()] {
                outcomes[i] = outcomeOf([&] { return servertest::call(port, "POST", "/binary/upload_module", body); });
            }));
        }
        ASSERT_TRUE(vexa_test::eventually([&] { return folders().size() == kUploads; }))
            << "the uploads did not all store their files";
        // Time for the first to meet the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));

        const Clock::time_point signalled = Clock::now();
        EXPECT_EQ(0, program.stop(SIGTERM, 20)) << program.process().output();
        EXPECT_LT(secondsSince(signalled), kGraceSeconds + kSlackSeconds);
    }
    for (int i = 0; i < kUploads; ++i) EXPECT_EQ(kRefusedUpload, outcomes[i]) << "upload " << i;
    lock.reset();
    EXPECT_EQ(0, program.database().count("SELECT count(*) FROM module"));
    EXPECT_TRUE(folders().empty()) << folders().front();
}

const std::string kRefusedKernelList =
    "Failed to process upload kernel list request. Exception: Change not made: the server is stopping";

// A kernel list reads the catalogue database before it writes. Uploaded
// while another program holds the database's write lock, it waits like
// every other change: it is stored once the lock goes, and at the signal it
// gives up and stores nothing.
TEST(PromptStopDuringCatalogueChanges, KernelListWaitsForALockedDatabaseAndGivesUpAtTheStop) {
    for (const bool stop : {false, true}) {
        const std::string what = stop ? "stopped" : "released";
        ServerProgram program;
        program.database().execute("INSERT INTO module (name, version, type) VALUES ('locked', '1.0', 3)");
        program.start();
        vexa_server::KernelList list;
        list.addKernel(std::make_shared<vexa_server::Kernel>("first", "locked", "1.0", 3, ""));
        list.addKernel(std::make_shared<vexa_server::Kernel>("second", "locked", "1.0", 3, ""));
        const std::string body = servertest::bytesOf(list);
        const auto stored = [&] { return program.database().count("SELECT count(*) FROM kernel"); };

        auto lock = program.database().holdWriteLock();
        auto outcome = std::async(std::launch::async, [&body, port = program.clientPort()] {
            return outcomeOf([&] { return servertest::call(port, "POST", "/binary/upload_kernel_list", body); });
        });
        ASSERT_TRUE(vexa_test::eventually([&] { return logCount(program, "Upload kernel list request from") > 0; }))
            << what;
        const bool waits = outcome.wait_for(std::chrono::milliseconds(500)) == std::future_status::timeout;
        EXPECT_TRUE(waits) << what << ": answered at once instead of waiting for the lock";
        const Clock::time_point at = Clock::now();
        if (stop) {
            EXPECT_EQ(0, program.stop(SIGTERM, 60)) << program.process().output();
            EXPECT_LT(secondsSince(at), kGraceSeconds + kSlackSeconds);
        } else {
            lock.reset();
        }
        ASSERT_EQ(std::future_status::ready, outcome.wait_for(std::chrono::seconds(30))) << what;
        EXPECT_EQ(stop ? kRefusedKernelList : "ok", outcome.get()) << what;
        lock.reset();
        EXPECT_EQ(stop ? 0 : 2, stored()) << what;
    }
}

}  // namespace
