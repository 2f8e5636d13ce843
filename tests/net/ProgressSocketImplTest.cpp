// The waits of ProgressSocketImpl against a scripted peer: the kernel never
// finds room for more bytes (as Linux, which wakes a sender only once a large
// share of its queue has drained), and the send queue shrinks as the test
// says.
#include <algorithm>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Thread.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "net/ProgressSocketImpl.h"

namespace {

// Ten looks: a look held up by a busy machine for most of a second still
// falls within it.
const Poco::Timespan kBound(1, 0);

// Its send queue shrinks at each of the first progressLooks looks, and then
// stays; a wait for room ends only at the readyAt-th poll (0: never). It is
// never connected: a send it lets through fails.
class ScriptedPeerSocket : public vexa_server::ProgressSocketImpl {
public:
    explicit ScriptedPeerSocket(int progressLooks, const Poco::Timespan& bound = kBound, int readyAt = 0)
        : vexa_server::ProgressSocketImpl(bound, "No bytes taken"), _progressLooks(progressLooks), _readyAt(readyAt) {}

    bool poll(const Poco::Timespan& timeout, int mode) override {
        if (!(mode & SELECT_WRITE)) return vexa_server::ProgressSocketImpl::poll(timeout, mode);
        if (++_polls == _readyAt) return true;
        Poco::Thread::sleep(static_cast<long>(timeout.totalMilliseconds()));
        return false;
    }

    int looks() const { return _looks; }

protected:
    ~ScriptedPeerSocket() override = default;

    long unacknowledged() const override {
        ++_looks;
        return 1000000 - std::min(_looks, _progressLooks);
    }

private:
    const int _progressLooks;
    const int _readyAt;
    int _polls = 0;
    mutable int _looks = 0;
};

}  // namespace

TEST(ProgressSocketImpl, ASendFailsOnlyOnceThePeerHasTakenNothingForAWholeBound) {
    const struct {
        const char* peer;
        int progressLooks;
    } cases[] = {
        {"takes nothing", 0},
        // Each look a tenth of a second apart: longer than the bound in all.
        {"takes bytes for a while, then stops", 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer);
        auto* socket = new ScriptedPeerSocket(c.progressLooks);
        Poco::Net::StreamSocket owner(socket);
        try {
            socket->sendBytes("x", 1);
            ADD_FAILURE() << "the send did not fail";
        } catch (const Poco::TimeoutException& e) {
            EXPECT_EQ("No bytes taken", e.message());
        }
        // It waited past every look that saw the peer take bytes.
        EXPECT_GT(socket->looks(), c.progressLooks + 1);
    }
}

TEST(ProgressSocketImpl, ANegativeBoundDoesNotWait) {
    // A wait would end at the third poll, and the send then fail otherwise.
    auto* socket = new ScriptedPeerSocket(10, Poco::Timespan(-1, 0), 3);
    Poco::Net::StreamSocket owner(socket);
    EXPECT_THROW(socket->sendBytes("x", 1), Poco::TimeoutException);
    EXPECT_EQ(0, socket->looks());
}
