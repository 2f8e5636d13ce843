// The program against slow, idle and half-sent requests, and peers that read
// replies slowly or not at all, over loopback: none of them holds a port's
// threads for longer than the bounds the program states, none keeps the stop
// from ending, and a slow but steady reader still gets its whole reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "JobClient.h"
#include "ProgramEngine.h"
#include "ServerProgram.h"
#include "model/Job.h"
#include "model/JobStatus.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/TaskGroupResultList.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessStatus.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The most connections each port of the program serves at once.
constexpr int kClientThreads = 128;
constexpr int kEngineThreads = 64;
// "communication.timeout" of these tests, and the slack
// allowed beyond it for a port to answer again.
constexpr int kTimeoutSeconds = 2;
constexpr seconds kSlack(5);

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A loopback connection that the test paces by hand. A narrow one keeps
// what the kernel buffers of a reply small on both sides while the peer does
// not read: a small receive buffer, and small segments (the program's send
// buffer grows with their size).
class Peer {
public:
    explicit Peer(Poco::UInt16 port, bool narrow = false) : _fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        if (_fd >= 0 && narrow) {
            const int receiveBuffer = 4096;
            const int segment = 536;
            ::setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
            ::setsockopt(_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof(segment));
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (_fd < 0 || ::connect(_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            throw std::runtime_error("cannot connect to port " + std::to_string(port));
        }
    }
    ~Peer() { ::close(_fd); }

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // False once the program has closed the connection.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd() const { return _fd; }

    // Takes what has arrived, without waiting; true once the reply head is
    // complete or the program has closed the connection.
    bool takeArrived() {
        char buffer[4096];
        for (;;) {
            if (_received.find("\r\n\r\n") != std::string::npos) return true;
            const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return false;
            _received.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Reads and drops everything until the program ends the connection or
    // the deadline passes; the bytes read, or -1 when the connection was
    // still open at the deadline.
    long drainToEnd(Clock::time_point deadline) {
        long total = static_cast<long>(_received.size());
        char buffer[65536];
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd ready{_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return -1;
            const ssize_t n = ::recv(_fd, buffer, sizeof(buffer), 0);
            if (n <= 0) return total;
            total += n;
        }
    }

    // Reads at most piece bytes at a time with a pause after each, until the
    // program ends the connection or the deadline passes; everything read.
    std::string readSlowly(std::size_t piece, milliseconds pause, Clock::time_point deadline) {
        std::string all = _received;
        std::string buffer(piece, '\0');
        for (;;) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd ready{_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return all;
            const ssize_t n = ::recv(_fd, &buffer[0], piece, 0);
            if (n <= 0) return all;
            all.append(buffer, 0, static_cast<std::size_t>(n));
            std::this_thread::sleep_for(pause);
        }
    }

    // What has arrived once the reply head is complete, the program closes
    // the connection or the deadline passes.
    const std::string& replyHead(Clock::time_point deadline) {
        while (!takeArrived()) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            pollfd ready{_fd, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) break;
        }
        return _received;
    }

private:
    const int _fd;
    std::string _received;
};

std::vector<std::unique_ptr<Peer>> openPeers(Poco::UInt16 port, int count, const std::string& opening,
                                             bool narrow = false) {
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < count; ++i) {
        peers.emplace_back(new Peer(port, narrow));
        peers.back()->send(opening);
    }
    return peers;
}

// When each peer's reply head came, in seconds after start; -1 for none by
// the deadline.
std::vector<double> replyTimes(const std::vector<std::unique_ptr<Peer>>& peers, Clock::time_point start,
                               Clock::time_point deadline) {
    std::vector<double> times(peers.size(), -1);
    for (;;) {
        std::vector<pollfd> waiting;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            if (times[i] < 0 && peers[i]->takeArrived()) times[i] = secondsSince(start);
            if (times[i] < 0) waiting.push_back({peers[i]->fd(), POLLIN, 0});
        }
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        if (waiting.empty() || left <= 0) return times;
        ::poll(waiting.data(), waiting.size(), static_cast<int>(left));
    }
}

// Sends each peer the next byte of its text every pause, from a thread of its
// own, until the text runs out or the program closes the peer; stops and
// joins at destruction. The peers are the thread's while it runs.
class Trickle {
public:
    Trickle(std::vector<std::pair<Peer*, std::string>> feeds, milliseconds pause)
        : _feeds(std::move(feeds)), _pause(pause), _thread([this] { run(); }) {}
    ~Trickle() {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        _thread.join();
    }

    // Blocks until every feed has had count bytes sent (or has ended).
    void awaitSent(std::size_t count) {
        std::unique_lock<std::mutex> lock(_mutex);
        _wake.wait(lock, [&] { return _rounds >= count || _ended; });
    }

private:
    void run() {
        std::vector<bool> open(_feeds.size(), true);
        for (std::size_t at = 0;; ++at) {
            bool any = false;
            for (std::size_t i = 0; i < _feeds.size(); ++i) {
                if (!open[i] || at >= _feeds[i].second.size()) continue;
                open[i] = _feeds[i].first->send(_feeds[i].second.substr(at, 1));
                any = any || open[i];
            }
            std::unique_lock<std::mutex> lock(_mutex);
            _rounds = at + 1;
            _ended = !any;
            _wake.notify_all();
            if (_ended || _wake.wait_for(lock, _pause, [this] { return _stopping; })) return;
        }
    }

    const std::vector<std::pair<Peer*, std::string>> _feeds;
    const milliseconds _pause;
    // Guarded by _mutex.
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    bool _ended = false;
    std::size_t _rounds = 0;
    std::thread _thread;
};

std::vector<std::pair<Peer*, std::string>> feedsOf(const std::vector<std::unique_ptr<Peer>>& peers,
                                                    const std::string& text) {
    std::vector<std::pair<Peer*, std::string>> feeds;
    for (const auto& peer : peers) feeds.emplace_back(peer.get(), text);
    return feeds;
}

std::string head(const std::string& method, const std::string& target, std::size_t contentLength) {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(contentLength) + "\r\n\r\n";
}

// Bodies that a handler reads for a long time when they trickle: each
// begins with a long name.
std::string longJob() {
    vexa_server::Job job(std::string(1 << 20, 'j'), 1, 1, 1, 1, 1, 1, 0);
    return servertest::bytesOf(job);
}
std::string longResultList() {
    vexa_server::TaskGroupResultList results(1, std::string(1 << 20, 'r'), "uuid");
    return servertest::bytesOf(results);
}

enum class Port { Client, Engine };

Poco::UInt16 portOf(ServerProgram& program, Port port) {
    return port == Port::Client ? program.clientPort() : program.enginePort();
}

// A request each port answers at once: a catalogue query on the client port,
// a path without a route (501) on the engine port.
HttpReply plainRequest(ServerProgram& program, Port port) {
    if (port == Port::Client) return request(program.clientPort(), "GET", "/json/module_list");
    return request(program.enginePort(), "GET", "/no_route");
}

// Uploads module "large" with a file of bytes bytes; returns the body of the
// engine port's download request for it, or nothing when the upload failed.
std::string uploadLargeModule(ServerProgram& program, std::size_t bytes) {
    vexa_server::Module module("large", "1.0", 2);
    vexa_server::ModuleFile file("large.ptx", 7, 5, std::vector<char>(bytes, 'm'));
    const auto upload = servertest::call(program.clientPort(), "POST", "/binary/upload_module",
                                         servertest::bytesOf(module) + servertest::bytesOf(file),
                                         servertest::Credentials{false});
    EXPECT_TRUE(upload.succeeded()) << upload.error();
    if (!upload.succeeded()) return std::string();
    vexa_server::ModuleFile wanted("", 7, 5);
    return servertest::bytesOf(module) + servertest::bytesOf(wanted);
}

}  // namespace

// Every kind of peer that used to hold the stop, on both ports at once, and
// a request that ends within the grace and is answered.
TEST(SlowPeers, TheStopEndsWithinItsGraceWhateverPeersSend) {
    ServerProgram program;
    program.start();
    const std::string job = longJob();
    const std::string results = longResultList();
    Peer clientHead(program.clientPort());
    Peer engineHead(program.enginePort());
    Peer clientBody(program.clientPort());
    Peer engineBody(program.enginePort());
    clientHead.send("GET /json/module_list HTTP/1.1\r\nHost: 127");
    engineHead.send("POST binary/upload_system_info HTTP/1.1\r\nHost: 127");
    clientBody.send(head("POST", "/binary/run_job_async", job.size()));
    engineBody.send(head("POST", "binary/upload_task_result_list", results.size()));
    Trickle trickle({{&clientBody, job}, {&engineBody, results}}, milliseconds(200));
    vexa_server::Job shortJob("finishing", 1, 1, 1, 1, 1, 1, 0);
    const std::string shortBody = servertest::bytesOf(shortJob);
    Peer finishing(program.clientPort());
    finishing.send(head("POST", "/binary/run_job_async", shortBody.size()) + shortBody.substr(0, shortBody.size() - 1));
    trickle.awaitSent(5);

    const Clock::time_point signalled = Clock::now();
    program.process().signal(SIGTERM);
    // Well inside the grace, by when the stop has begun.
    std::this_thread::sleep_for(seconds(1));
    finishing.send(shortBody.substr(shortBody.size() - 1));
    const std::string reply = finishing.replyHead(Clock::now() + seconds(5));
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\n", 0)) << reply;
    EXPECT_EQ(0, program.process().wait(30)) << program.process().output();
    // Three seconds of grace, then the connections are shut down; the rest
    // is slack for a loaded machine.
    EXPECT_LT(secondsSince(signalled), 10.0);
}

// More held connections than a port has threads: each is let go within
// about "communication.timeout", and a plain request is answered then.
TEST(SlowPeers, HeldConnectionsGiveTheirThreadsBackWithinTheTimeout) {
    struct HeldCase {
        const char* what;
        Port port;
        int peers;
        std::string opening;   // sent at once
        std::string trickled;  // then one byte a second
    };
    const std::string job = longJob();
    const HeldCase cases[] = {
        {"half-sent heads", Port::Client, kClientThreads + 2, "GET /json/module_list HTTP/1.1\r\nHost: 12", ""},
        {"heads sent a byte a second", Port::Client, kClientThreads + 2, "G",
         "ET /json/module_list HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"},
        {"bodies that stop", Port::Client, kClientThreads + 2,
         head("POST", "/binary/run_job_async", job.size()) + job.substr(0, 64), ""},
        {"engine heads sent a byte a second", Port::Engine, kEngineThreads + 2, "P",
         "OST binary/upload_system_info HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"},
    };
    ServerProgram program;
    program.keys()["communication.timeout"] = std::to_string(kTimeoutSeconds);
    program.start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto peers = openPeers(portOf(program, c.port), c.peers, c.opening);
        std::unique_ptr<Trickle> trickle;
        if (!c.trickled.empty()) trickle.reset(new Trickle(feedsOf(peers, c.trickled), seconds(1)));

        const Clock::time_point asked = Clock::now();
        const HttpReply reply = plainRequest(program, c.port);
        EXPECT_EQ(c.port == Port::Client ? 200 : 501, reply.status);
        EXPECT_LT(secondsSince(asked), std::chrono::duration<double>(seconds(kTimeoutSeconds) + kSlack).count());
    }
    EXPECT_EQ(0, program.stop());
}

// Kept-alive clients that stay idle after their first reply, more of them
// than the client port has threads: those beyond the threads are answered
// soon after the others, not after the others' keep-alive time, and so is a
// new client after them.
TEST(SlowPeers, IdleKeptAliveConnectionsMakeRoomForNewClients) {
    ServerProgram program;
    program.start();
    const Clock::time_point sent = Clock::now();
    const auto idle = openPeers(program.clientPort(), kClientThreads + 2, "GET /json/module_list HTTP/1.1\r\n\r\n");
    std::vector<double> times = replyTimes(idle, sent, sent + seconds(20));
    for (std::size_t i = 0; i < idle.size(); ++i) {
        const std::string& reply = idle[i]->replyHead(sent);
        ASSERT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\n", 0)) << "client " << i << ": " << reply;
        EXPECT_NE(std::string::npos, reply.find("Connection: Keep-Alive\r\n")) << reply;
    }
    std::sort(times.begin(), times.end());
    EXPECT_LT(times.back() - times[kClientThreads - 1], 2.5) << "the first threads' worth answered after "
                                                              << times[kClientThreads - 1] << " s";
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(200, request(program.clientPort(), "GET", "/json/module_list").status);
    EXPECT_LT(secondsSince(asked), 3.0);
    EXPECT_EQ(0, program.stop());
}

// Heads a byte a second fill the engine port while a healthy engine reports
// every second: its reports get through and it is never disabled.
TEST(SlowPeers, AHealthyEngineIsNeverDisabledBehindSlowEnginePortPeers) {
    ServerProgram program;
    program.keys()["communication.timeout"] = std::to_string(kTimeoutSeconds);
    program.keys()["heartbeat.check.timeout"] = "1";
    program.keys()["heartbeat.timeout"] = "6";
    program.start();
    ProgramEngine engine(program.enginePort(), program.networkByteOrder());

    const auto peers = openPeers(program.enginePort(), kEngineThreads + 6, "P");
    Trickle trickle(feedsOf(peers, "OST binary/upload_system_info HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n"),
                    seconds(1));
    const Clock::time_point start = Clock::now();
    int reports = 0;
    while (Clock::now() - start < seconds(10)) {
        try {
            engine.report(true);
            ++reports;
        } catch (const Poco::Exception& exc) {
            ADD_FAILURE() << "report after " << secondsSince(start) << " s: " << exc.displayText();
        }
        std::this_thread::sleep_for(seconds(1));
    }
    EXPECT_GE(reports, 5);
    EXPECT_EQ(std::string::npos, program.log().find("has been disabled")) << program.log();
    EXPECT_EQ(0, program.stop());
}

// A body that keeps arriving is read to its end however long it takes in all.
TEST(SlowPeers, ALargeBodySentSlowlyButSteadilyIsAccepted) {
    ServerProgram program;
    program.keys()["communication.timeout"] = std::to_string(kTimeoutSeconds);
    program.start();
    vexa_server::Module module("slow_upload", "1.0", 2);
    vexa_server::ModuleFile file("slow.ptx", 7, 5, std::vector<char>(256 << 10, 'm'));
    const std::string body = servertest::bytesOf(module) + servertest::bytesOf(file);

    // Sixteen pieces a quarter of a second apart: twice the time-out in all.
    Peer uploader(program.clientPort());
    ASSERT_TRUE(uploader.send(head("POST", "/binary/upload_module", body.size())));
    const std::size_t piece = body.size() / 16 + 1;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        std::this_thread::sleep_for(milliseconds(250));
        ASSERT_TRUE(uploader.send(body.substr(at, piece))) << "cut at byte " << at;
    }
    const std::string reply = uploader.replyHead(Clock::now() + seconds(10));
    EXPECT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\n", 0)) << reply;
    const HttpReply modules = request(program.clientPort(), "GET", "/json/module_list");
    EXPECT_NE(std::string::npos, modules.body.find("slow_upload")) << modules.body;
    EXPECT_EQ(0, program.stop());
}

// Peers that ask for a large reply and never read it, more of them than a
// port has threads: each loses its connection once it has taken no byte of
// its reply for "communication.timeout", a plain request is answered then,
// and the memory the replies held is given back.
TEST(SlowPeers, PeersThatNeverReadALargeReplyLoseTheirConnections) {
    // Many times what the kernel buffers for a narrow peer that reads nothing.
    constexpr std::size_t kReplyBytes = 512 << 10;
    constexpr int kLongNamedJobs = 16;
    ServerProgram program;
    program.keys()["communication.timeout"] = std::to_string(kTimeoutSeconds);
    program.start();
    const pid_t pid = program.process().pid();

    // A static file, a JSON view of jobs with long names and a module, each
    // kReplyBytes or more.
    std::ofstream(program.path("data/web/large.bin"), std::ios::binary) << std::string(8 * kReplyBytes, 'w');
    JobClient jobs(program.clientPort(), program.networkByteOrder());
    for (int i = 0; i < kLongNamedJobs; ++i) {
        auto job = JobClient::scaleJob(std::to_string(i) + std::string(kReplyBytes / kLongNamedJobs, 'n'), "absent", 1, 1);
        ASSERT_FALSE(jobs.runJobAsync(*job)->getStatus());
    }
    const std::string download = uploadLargeModule(program, kReplyBytes);
    ASSERT_FALSE(download.empty());

    struct StalledCase {
        const char* what;
        Port port;
        int peers;
        std::string request;
        bool builtInMemory;  // else sent from its file as it is read
    };
    const StalledCase cases[] = {
        {"static file", Port::Client, kClientThreads + 2, "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
         false},
        {"JSON view", Port::Client, kClientThreads + 2,
         "GET /json/job_status_list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true},
        {"module download", Port::Engine, kEngineThreads + 2,
         head("POST", "/binary/download_module", download.size()) + download, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long residentBefore = vexa_test::statusKiB(pid, "VmRSS");
        const long filesBefore = vexa_test::openFiles(pid);
        auto peers = openPeers(portOf(program, c.port), c.peers, c.request, true);

        const Clock::time_point asked = Clock::now();
        const HttpReply reply = plainRequest(program, c.port);
        EXPECT_EQ(c.port == Port::Client ? 200 : 501, reply.status);
        EXPECT_LT(secondsSince(asked), std::chrono::duration<double>(seconds(kTimeoutSeconds) + kSlack).count());

        // The peers queued before the plain request are let go after it;
        // reading from one still served would let its reply go on, so their
        // replies are read only once the program has closed every peer.
        EXPECT_TRUE(vexa_test::eventually([&] { return vexa_test::openFiles(pid) <= filesBefore; }, seconds(60)))
            << vexa_test::openFiles(pid) << " files open, " << filesBefore << " before the peers";
        int open = 0;
        int large = 0;
        for (const auto& peer : peers) {
            const long received = peer->drainToEnd(Clock::now() + kSlack);
            if (received < 0) ++open;
            if (received >= static_cast<long>(kReplyBytes)) ++large;
        }
        EXPECT_EQ(0, open) << "connections still open";
        EXPECT_EQ(0, large) << "replies sent past kReplyBytes";
        peers.clear();

        // What the replies held, about peers times kReplyBytes, is given back.
        const long heldKiB = static_cast<long>(c.peers * kReplyBytes / 1024);
        if (vexa_test::kMemoryMeasured && c.builtInMemory) {
            EXPECT_TRUE(vexa_test::eventually(
                [&] { return vexa_test::statusKiB(pid, "VmRSS") - residentBefore < heldKiB / 4; }, seconds(10)))
                << "resident " << vexa_test::statusKiB(pid, "VmRSS") << " KiB, before " << residentBefore << " KiB";
        }
    }
    EXPECT_EQ(0, program.stop());
}

// A peer that reads a large reply slowly but steadily gets all of it, though
// the whole takes several times "communication.timeout".
TEST(SlowPeers, ASlowButSteadyReaderGetsTheWholeReply) {
    ServerProgram program;
    program.keys()["communication.timeout"] = std::to_string(kTimeoutSeconds);
    program.start();
    // 4 KiB each 100 ms: the whole reply takes more than six seconds.
    constexpr std::size_t kBytes = 256 << 10;
    constexpr std::size_t kEachRead = 4096;
    constexpr milliseconds kPause(100);
    static_assert(kBytes / kEachRead * kPause > 2 * seconds(kTimeoutSeconds), "the read must outlast the bound");
    std::string content(kBytes, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
    std::ofstream(program.path("data/web/steady.bin"), std::ios::binary) << content;

    Peer reader(program.clientPort(), true);
    ASSERT_TRUE(reader.send("GET /steady.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    const std::string received = reader.readSlowly(kEachRead, kPause, Clock::now() + seconds(60));
    const std::size_t bodyAt = received.find("\r\n\r\n");
    ASSERT_NE(std::string::npos, bodyAt) << received.substr(0, 200);
    EXPECT_EQ(0u, received.rfind("HTTP/1.1 200 OK\r\n", 0)) << received.substr(0, 200);
    EXPECT_TRUE(received.substr(bodyAt + 4) == content) << "received " << received.size() - bodyAt - 4 << " of "
                                                        << content.size() << " bytes";
    EXPECT_EQ(0, program.stop());
}

// A peer that stops reading a reply of any kind, on either port, loses its
// connection once it has taken no byte for "communication.timeout": one wait,
// not a second one after the reply was cut.
TEST(SlowPeers, APeerThatStopsReadingIsLetGoAfterOneTimeOut) {
    // Many times what the kernel buffers for a narrow peer that reads nothing.
    constexpr std::size_t kReplyBytes = 512 << 10;
    constexpr int kTimeout = 3;
    ServerProgram program;
    program.keys()["communication.timeout"] = std::to_string(kTimeout);
    program.start();
    const pid_t pid = program.process().pid();

    std::ofstream(program.path("data/web/large.bin"), std::ios::binary) << std::string(kReplyBytes, 'w');
    std::string uuid;
    {
        // Its status, with the long name, stays; its connection goes.
        JobClient jobs(program.clientPort(), program.networkByteOrder());
        auto job = JobClient::scaleJob(std::string(kReplyBytes, 'n'), "absent", 1, 1);
        const auto accepted = jobs.runJobAsync(*job);
        ASSERT_FALSE(accepted->getStatus()) << accepted->getError();
        uuid = std::dynamic_pointer_cast<vexa_server::JobStatus>(accepted->getEntity())->getUuid();
    }
    const std::string download = uploadLargeModule(program, kReplyBytes);
    ASSERT_FALSE(download.empty());

    const struct {
        const char* what;
        Port port;
        std::string request;
    } cases[] = {
        {"binary envelope", Port::Client, "GET /binary/job_status?uuid=" + uuid + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"JSON view", Port::Client, "GET /json/job_status_list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"static file", Port::Client, "GET /large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
        {"module download", Port::Engine, head("POST", "/binary/download_module", download.size()) + download},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The connections of the set-up, and of the case before, are gone.
        long filesBefore = vexa_test::openFiles(pid);
        ASSERT_TRUE(vexa_test::eventually(
            [&] {
                std::this_thread::sleep_for(milliseconds(300));
                const long now = vexa_test::openFiles(pid);
                return std::exchange(filesBefore, now) == now;
            },
            seconds(10)));
        Peer peer(portOf(program, c.port), true);
        ASSERT_TRUE(peer.send(c.request));
        // The peer takes no byte: the last it took went into its buffer at once.
        const Clock::time_point asked = Clock::now();
        ASSERT_TRUE(vexa_test::eventually([&] { return vexa_test::openFiles(pid) > filesBefore; }, seconds(5)))
            << "the connection was not taken up";
        ASSERT_TRUE(vexa_test::eventually([&] { return vexa_test::openFiles(pid) <= filesBefore; },
                                          seconds(4 * kTimeout)))
            << "still open after " << secondsSince(asked) << " s";
        const double held = secondsSince(asked);
        EXPECT_GT(held, kTimeout - 0.5);
        EXPECT_LT(held, 1.5 * kTimeout);
        const long received = peer.drainToEnd(Clock::now() + kSlack);
        EXPECT_GE(received, 0) << "connection still open";
        EXPECT_LT(received, static_cast<long>(kReplyBytes)) << "the reply was not cut";
    }
    EXPECT_EQ(0, program.stop());
}

// Engines that ask for a large module and take none of the reply: while the
// program holds their replies, each costs it about one copy of the module,
// not the file's bytes beside the reply made of them.
TEST(SlowPeers, AHeldModuleDownloadCostsAboutOneCopyOfTheModule) {
    constexpr std::size_t kModuleBytes = 32 << 20;
    constexpr int kDownloads = 4;
    ServerProgram program;
    program.keys()["max.request.size"] = std::to_string(2 * kModuleBytes);
    // Longer than the test: no held reply is let go while it is measured.
    program.keys()["communication.timeout"] = "120";
    program.start();
    const pid_t pid = program.process().pid();
    const std::string download = uploadLargeModule(program, kModuleBytes);
    ASSERT_FALSE(download.empty());

    // What the upload took is given back once its connection is gone.
    long residentBefore = vexa_test::statusKiB(pid, "VmRSS");
    ASSERT_TRUE(vexa_test::eventually(
        [&] {
            std::this_thread::sleep_for(milliseconds(300));
            const long now = vexa_test::statusKiB(pid, "VmRSS");
            return std::abs(std::exchange(residentBefore, now) - now) < 1024;
        },
        seconds(20)));

    const auto peers = openPeers(program.enginePort(), kDownloads,
                                 head("POST", "/binary/download_module", download.size()) + download, true);
    // A reply head arrives once its reply has been built.
    for (const auto& peer : peers) {
        const std::string& reply = peer->replyHead(Clock::now() + seconds(60));
        ASSERT_EQ(0u, reply.rfind("HTTP/1.1 200 OK\r\n", 0)) << reply.substr(0, 200);
    }
    const long heldKiB = vexa_test::statusKiB(pid, "VmRSS") - residentBefore;
    const double moduleKiB = kModuleBytes / 1024.0;
    if (vexa_test::kMemoryMeasured) {
        EXPECT_LT(heldKiB, 1.5 * moduleKiB * kDownloads)
            << heldKiB / moduleKiB / kDownloads << " x the module per held download";
    }
    EXPECT_EQ(0, program.stop());
}
