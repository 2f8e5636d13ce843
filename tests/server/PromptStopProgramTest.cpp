// The program's stop, signalled after connections came and went: it ends
// within its grace.

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "ServerProgram.h"

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace
