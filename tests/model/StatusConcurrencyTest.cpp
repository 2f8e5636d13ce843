/*
 * Runs writer and reader threads against one JobStatus and one JobResult. Every text read through
 * a getter, or through writing the binary form and reading it back, must be one a writer set in
 * full. Each written form must read back, and all threads must finish. Body wraps a lambda as a
 * Poco::Runnable so Poco::Thread can run it. The texts are 4096 characters long, so a read that
 * caught a write half done would show mixed or partial text.
 */
#include <atomic>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"

using namespace vexa_server;

namespace {

const std::string kTextA(4096, 'a');
const std::string kTextB(4096, 'b');

// Empty counts as whole too, since a reader may get there before any writer has set the field.
bool whole(const std::string& text) { return text.empty() || text == kTextA || text == kTextB; }

class Body : public Poco::Runnable {
public:
    // Takes any callable and keeps it as a std::function, so lambdas with different captures share
    // one Runnable type.
    template <class F>
    explicit Body(F f) : _f(std::move(f)) {}
    void run() override { _f(); }

private:
    std::function<void()> _f;
};

}  // namespace

// Writers change one JobStatus while readers copy its fields and write it out;
// every text a reader sees is one a writer set in full, and everything ends.
TEST(JobStatusConcurrency, ReadersNeverSeeTornTextAndNothingDeadlocks) {
    JobStatus status("job", "uuid");
    constexpr int kRounds = 400;
    std::atomic<int> torn{0};
    std::atomic<int> unreadable{0};

    // The bodies stay in this vector until after join, because each thread runs a Body it holds by
    // reference.
    std::vector<std::unique_ptr<Body>> bodies;
    for (int w = 0; w < 2; ++w) {
        bodies.push_back(std::make_unique<Body>([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                // The writers set opposite texts in the same round: writer 0 sets B on even rounds
                // while writer 1 sets A.
                const std::string& text = (i + w) % 2 ? kTextA : kTextB;
                status.setExecutionError(text);
                status.setStartTimestamp(text);
                status.setExecutionStatus(i % 4);
                status.setExecution(i);
                // Every 50 rounds each writer adds one failed task status and marks the job ready,
                // so readers also see the task list and the ready time change.
                if (i % 50 == 0) {
                    auto task = std::make_shared<TaskStatus>("t", "u");
                    task->setFailed("m", "e");
                    status.addTaskStatusList({task});
                    status.setReady();
                }
            }
        }));
    }
    for (int r = 0; r < 2; ++r) {
        bodies.push_back(std::make_unique<Body>([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!whole(status.getExecutionError()) || !whole(status.getStartTimestamp())) ++torn;
                status.hasFailed();
                status.isExpired();
                status.isJobFinished();
                std::ostringstream out;
                // The written form is read back at once. A count that did not match the statuses
                // written, or a cut field, would throw and be counted as unreadable.
                status.serializeBinary(out, true);
                std::istringstream in(out.str());
                try {
                    auto read = JobStatus::deserializeBinary(in, true);
                    if (!whole(read->getExecutionError()) || !whole(read->getStartTimestamp())) ++torn;
                } catch (...) {
                    ++unreadable;
                }
            }
        }));
    }
    std::vector<std::unique_ptr<Poco::Thread>> threads;
    for (auto& body : bodies) {
        threads.push_back(std::make_unique<Poco::Thread>());
        threads.back()->start(*body);
    }
    for (auto& thread : threads) thread->join();

    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, unreadable.load());
    // Each writer adds a task status at rounds 0, 50, ..., 350, eight in all, so two writers give
    // 16; a lost append would show here.
    EXPECT_EQ(2u * (kRounds / 50), status.getTaskStatusList()->getTaskStatusList().size());
}

// The same for a JobResult: results appended while readers write it out.
TEST(JobResultConcurrency, WritersAndReadersShareOneResult) {
    JobResult result("job", "uuid");
    constexpr int kRounds = 400;
    std::atomic<int> torn{0};
    std::atomic<int> unreadable{0};

    Body writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            result.setExecutionError(i % 2 ? kTextA : kTextB);
            result.setExecutionStatus(i % 4);
            auto task = std::make_shared<TaskResult>("t", "u");
            // Round 0 is a multiple of 7, so at least one failed task is added and hasFailed must
            // end true.
            if (i % 7 == 0) task->setFailed("m", "e");
            result.addTaskResult(task);
            if (i % 100 == 0) result.setReady();
        }
    });
    Body reader([&] {
        for (int i = 0; i < kRounds; ++i) {
            if (!whole(result.getExecutionError())) ++torn;
            result.hasFailed();
            result.isExpired();
            std::ostringstream out;
            result.serializeBinary(out, false);
            std::istringstream in(out.str());
            try {
                if (!whole(JobResult::deserializeBinary(in, false)->getExecutionError())) ++torn;
            } catch (...) {
                ++unreadable;
            }
        }
    });
    Poco::Thread writing;
    Poco::Thread reading;
    writing.start(writer);
    reading.start(reader);
    writing.join();
    reading.join();

    EXPECT_EQ(0, torn.load());
    EXPECT_EQ(0, unreadable.load());
    // The writer adds one task result per round, so a lost append would leave fewer than 400.
    EXPECT_EQ(static_cast<std::size_t>(kRounds), result.getTaskResultList()->getTaskResultList().size());
    EXPECT_TRUE(result.hasFailed());
}
