/*
 * Tests TaskStatus, JobStatus and JobStatusList. It covers their binary field order in both byte
 * orders, reading signed status bytes and non-positive counts, and failing on any cut body. It
 * also covers the finished and failed rules, and expiry counted in whole seconds from the last
 * setReady with its limit from configuration. Other tests tell copies that share task statuses
 * from copies that duplicate them. sampleTaskStatus and taskStatusBytes describe the same status,
 * one as an object and one as the bytes it must write, so task statuses can be embedded in job
 * golden bytes.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <Poco/Clock.h>
#include <Poco/DateTime.h>
#include <Poco/Exception.h>
#include <Poco/Timespan.h>
#include <gtest/gtest.h>

#include "model/Config.h"
#include "model/ExecutionStatus.h"
#include "model/JobStatus.h"
#include "model/JobStatusList.h"
#include "model/TaskStatus.h"
#include "model/TaskStatusList.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/model/WireBytes.h"
#include "tests/support/ConfigKey.h"

using namespace vexa_server;
using vexa_test::ConfigKey;
using namespace wire;
using codec_test::written;

namespace {

std::shared_ptr<TaskStatus> sampleTaskStatus(const std::string& name) {
    auto status = std::make_shared<TaskStatus>(name, "u-" + name);
    status->setExecutionStatus(2);
    status->setExecutionError("");
    status->setStartTimestamp("07-03-2026 14:05:09.042");
    status->setExecution(0.25);
    status->setIpAddress("192.0.2.7");
    status->setPort(7070);
    return status;
}

// A TaskStatus is written as name, uuid, status, error, start text, execution as a double, address
// and port, matching sampleTaskStatus field for field.
Bytes taskStatusBytes(const std::string& name, bool be) {
    return str(name, be) + str("u-" + name, be) + ch(2) + str("", be) + str("07-03-2026 14:05:09.042", be) +
           f64(0.25, be) + str("192.0.2.7", be) + i32(7070, be);
}

// One second in the microseconds that Poco::Clock counts.
constexpr std::int64_t kSecond = 1000000;

}  // namespace

TEST(TaskStatus, RoundTripInBothByteOrders) {
    for (bool be : {true, false}) {
        auto status = sampleTaskStatus("t1");
        EXPECT_EQ(taskStatusBytes("t1", be), written(*status, be));

        std::istringstream in(text(written(*status, be)));
        auto read = TaskStatus::deserializeBinary(in, be);
        EXPECT_EQ("t1", read->getTaskName());
        EXPECT_EQ("u-t1", read->getUuid());
        EXPECT_EQ(2, read->getExecutionStatus());
        EXPECT_EQ("", read->getExecutionError());
        EXPECT_EQ("07-03-2026 14:05:09.042", read->getStartTimestamp());
        EXPECT_EQ(0.25, read->getExecution());
        EXPECT_EQ("192.0.2.7", read->getIpAddress());
        EXPECT_EQ(7070, read->getPort());
        // The read position must be at the end, so the reader takes every byte and no more.
        EXPECT_EQ(in.tellg(), static_cast<std::streamoff>(in.str().size()));
    }
}

TEST(TaskStatus, NewStatusWritesZeros) {
    TaskStatus status("t", "u");
    // A fresh status writes status 0, empty texts, an execution of 0.0 and port 0.
    EXPECT_EQ(str("t", true) + str("u", true) + ch(0) + str("", true) + str("", true) + f64(0.0, true) +
                  str("", true) + i32(0, true),
              written(status, true));
}

TEST(TaskStatus, SetFailedComposesTheErrorText) {
    TaskStatus status("t", "u");
    status.setFailed("m", "e");
    EXPECT_EQ(3, status.getExecutionStatus());
    EXPECT_EQ("Task id: u name: t m Error: e", status.getExecutionError());

    // The GPU form puts the runtime's text for the code in place of the error.
    TaskStatus gpu("kernel", "id-1");
    gpu.setFailed("Failed to run task.", 2);
    EXPECT_EQ(3, gpu.getExecutionStatus());
    EXPECT_EQ("Task id: id-1 name: kernel Failed to run task. Error: out of memory", gpu.getExecutionError());
}

TEST(TaskStatus, ExecutionAndTimestampFromMoments) {
    // Poco::DateTime takes year, month, day, hour, minute, second and millisecond, so the 42 shows
    // as .042 in the text.
    const Poco::Timestamp start = Poco::DateTime(2026, 3, 7, 14, 5, 9, 42).timestamp();
    TaskStatus status("t", "u");
    // Execution is the difference in seconds: 1500000 microseconds gives 1.5, and swapped moments
    // give -0.25 with no clamping at zero.
    status.setExecution(start, start + 1500000);
    EXPECT_EQ(1.5, status.getExecution());
    status.setExecution(start + 250000, start);
    EXPECT_EQ(-0.25, status.getExecution());

    // UTC whatever the local zone says.
    const char* oldZone = std::getenv("TZ");
    const std::string saved = oldZone ? oldZone : "";
    // The zone is set nine hours from UTC. The expected text keeps the UTC hour 14, so the local
    // zone must not be used.
    setenv("TZ", "Asia/Tokyo", 1);
    tzset();
    status.setStartTimestamp(start);
    // The previous TZ is put back, or removed if there was none, before the check, so later tests
    // run in the original zone.
    if (oldZone) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
    EXPECT_EQ("07-03-2026 14:05:09.042", status.getStartTimestamp());
}

TEST(TaskStatus, CopyIsIndependent) {
    auto status = sampleTaskStatus("t");
    // getCopy gives an object that writes the same bytes, and changing its address does not reach
    // the original.
    auto copy = status->getCopy();
    EXPECT_EQ(written(*status, true), written(*copy, true));
    copy->setIpAddress("198.51.100.1");
    EXPECT_EQ("192.0.2.7", status->getIpAddress());
}

TEST(ExecutionStatus, TextOfEveryCode) {
    // Codes outside 0 to 2, such as 7 and -1, all read as Failed.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "In Queue"}, {1, "In Progress"}, {2, "Success"}, {3, "Failed"}, {7, "Failed"}, {-1, "Failed"}};
    for (const auto& c : cases) EXPECT_EQ(c.second, executionStatusToString(c.first)) << c.first;
}

TEST(JobStatus, GoldenBytesFollowTheWireOrder) {
    for (bool be : {true, false}) {
        JobStatus status("job", "uuid-1");
        status.setStartTimestamp("s");
        status.setEndTimestamp("e");
        status.setExecutionStatus(3);
        status.setExecutionError("err");
        status.setExecution(1.5);
        status.addTaskStatus(sampleTaskStatus("a"));
        status.addTaskStatus(sampleTaskStatus("b"));
        // Wire order: name, uuid, status, error, start, end, execution, count.
        const Bytes golden = str("job", be) + str("uuid-1", be) + ch(3) + str("err", be) + str("s", be) +
                             str("e", be) + f64(1.5, be) + i32(2, be) + taskStatusBytes("a", be) +
                             taskStatusBytes("b", be);
        EXPECT_EQ(golden, written(status, be));

        std::istringstream in(text(golden));
        auto read = JobStatus::deserializeBinary(in, be);
        EXPECT_EQ("job", read->getJobName());
        EXPECT_EQ("uuid-1", read->getUuid());
        EXPECT_EQ(3, read->getExecutionStatus());
        EXPECT_EQ("err", read->getExecutionError());
        EXPECT_EQ("s", read->getStartTimestamp());
        EXPECT_EQ("e", read->getEndTimestamp());
        EXPECT_EQ(1.5, read->getExecution());
        // Readiness is not part of the wire form, so a status read back is not ready.
        EXPECT_FALSE(read->isReady());
        EXPECT_EQ(golden, written(*read, be));
    }
}

TEST(JobStatus, StatusByteIsSigned) {
    // 0xFF in the status position must read as -1, which reads as Failed and counts as finished;
    // the task status reader turns 0xFE into -2 the same way.
    const Bytes body = str("j", true) + str("u", true) + ch(0xFF) + str("", true) + str("", true) + str("", true) +
                       f64(0, true) + i32(0, true);
    std::istringstream in(text(body));
    auto status = JobStatus::deserializeBinary(in, true);
    EXPECT_EQ(-1, status->getExecutionStatus());
    EXPECT_EQ("Failed", executionStatusToString(status->getExecutionStatus()));
    EXPECT_TRUE(status->isJobFinished());

    std::istringstream taskIn(text(str("t", true) + str("u", true) + ch(0xFE) + str("", true) + str("", true) +
                                   f64(0, true) + str("", true) + i32(0, true)));
    EXPECT_EQ(-2, TaskStatus::deserializeBinary(taskIn, true)->getExecutionStatus());
}

TEST(JobStatus, CountOfZeroOrLessReadsNoStatusAndTheReaderGoesOn) {
    // Counts of 0, -1 and the least int32 must all read no task statuses. If a negative count were
    // taken as a large one, the second status would not be found.
    for (int count : {0, -1, -2147483647 - 1}) {
        const Bytes one = str("j", false) + str("u", false) + ch(1) + str("", false) + str("", false) +
                          str("", false) + f64(0, false) + i32(count, false);
        // The list count is 2, followed by two identical bodies; the second body's status of 1
        // shows the reader stayed aligned after the first.
        std::istringstream in(text(i32(2, false) + one + one));
        auto list = JobStatusList::deserializeBinary(in, false);
        ASSERT_EQ(2u, list->getJobStatusList().size()) << count;
        EXPECT_EQ(1, list->getJobStatusList()[1]->getExecutionStatus());
    }
}

TEST(JobStatus, EveryCutOfTheBodyFails) {
    JobStatus status("job", "uuid");
    status.addTaskStatus(sampleTaskStatus("a"));
    const Bytes body = written(status, true);
    // Each shorter prefix, the empty one included, must throw a Poco::Exception instead of giving
    // a partial status.
    for (std::size_t length = 0; length < body.size(); ++length) {
        std::istringstream in(text(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length))));
        EXPECT_THROW(JobStatus::deserializeBinary(in, true), Poco::Exception) << length;
    }
}

TEST(JobStatus, FinishedAndFailedTables) {
    for (int code : {0, 1, 2, 3, 4, -1}) {
        JobStatus status("j", "u");
        status.setExecutionStatus(code);
        // Only codes 0 and 1 leave a job unfinished; 2, 3, 4 and -1 count as finished.
        EXPECT_EQ(code != 0 && code != 1, status.isJobFinished()) << code;
    }

    struct Case {
        int jobStatus;
        std::vector<int> taskStatuses;
        bool failed;
    };
    // A job fails when its own status is 3 or any task's is 3, even while the job itself is at 1.
    const std::vector<Case> cases = {
        {2, {}, false}, {2, {2, 2}, false}, {2, {2, 3}, true}, {3, {}, true}, {1, {0, 3}, true}};
    for (const auto& c : cases) {
        JobStatus status("j", "u");
        status.setExecutionStatus(c.jobStatus);
        for (int code : c.taskStatuses) {
            auto task = std::make_shared<TaskStatus>("t", "u");
            task->setExecutionStatus(code);
            status.addTaskStatus(task);
        }
        EXPECT_EQ(c.failed, status.hasFailed()) << c.jobStatus;
    }
}

TEST(JobStatus, ExpiryCountsWholeSecondsFromTheLastSetReady) {
    JobStatus status("j", "u");
    // The cache limit here is 3600 seconds.
    ASSERT_EQ(3600, status.getMaxCacheTime());

    // Not ready: never expired, however late.
    EXPECT_FALSE(status.isExpired(Poco::Clock() + 100LL * 365 * 24 * 3600 * kSecond));

    status.setReady();
    const Poco::Clock ready = status.getReadyTime();
    struct Case {
        std::int64_t elapsedMicros;
        bool expired;
    };
    // A status expires only after more than 3600 whole seconds. 3600.999999 seconds counts as 3600
    // and is not expired, while 3601 seconds is.
    const std::vector<Case> cases = {{0, false},
                                     {3600 * kSecond, false},
                                     {3601 * kSecond - 1, false},
                                     {3601 * kSecond, true},
                                     {86400 * kSecond, true}};
    for (const auto& c : cases) EXPECT_EQ(c.expired, status.isExpired(ready + c.elapsedMicros)) << c.elapsedMicros;

    // A second setReady starts the period again.
    status.setReady();
    const Poco::Clock again = status.getReadyTime();
    // The same limits hold when measured from the new ready time.
    EXPECT_FALSE(status.isExpired(again + 3600 * kSecond));
    EXPECT_TRUE(status.isExpired(again + 3601 * kSecond));
}

TEST(JobStatus, CacheTimeComesFromTheConfiguration) {
    // With max.jobstatus.cashe.time set to 86400, a JobStatus built afterwards takes that limit,
    // so the value is read at construction.
    ConfigKey key("max.jobstatus.cashe.time", "86400");
    JobStatus status("j", "u");
    EXPECT_EQ(86400, status.getMaxCacheTime());
    status.setReady();
    EXPECT_FALSE(status.isExpired(status.getReadyTime() + 86400 * kSecond));
    EXPECT_TRUE(status.isExpired(status.getReadyTime() + 86401 * kSecond));

    // A value that is not a number makes construction throw.
    ConfigKey bad("max.jobstatus.cashe.time", "soon");
    EXPECT_THROW(JobStatus("j", "u"), Poco::Exception);
}

TEST(JobStatus, CopyIsDeepAndNotReady) {
    JobStatus status("j", "u");
    status.setExecutionStatus(2);
    status.setExecutionError("x");
    status.setStartTimestamp("s");
    status.setEndTimestamp("e");
    status.setExecution(2.5);
    status.addTaskStatus(sampleTaskStatus("a"));
    status.setReady();

    auto copy = status.getCopy();
    // The copy writes the same bytes but is not ready, and its task status is a different object.
    EXPECT_EQ(written(status, true), written(*copy, true));
    EXPECT_FALSE(copy->isReady());
    auto original = status.getTaskStatusList()->getTaskStatusList();
    auto copied = copy->getTaskStatusList()->getTaskStatusList();
    ASSERT_EQ(1u, copied.size());
    EXPECT_NE(original[0], copied[0]);
}

TEST(JobStatus, TaskStatusListHoldsTheSameObjects) {
    JobStatus status("j", "u");
    auto a = sampleTaskStatus("a");
    auto b = sampleTaskStatus("b");
    status.addTaskStatus(a);
    // Order and duplicates are kept: a, then b, then a again.
    status.addTaskStatusList({b, a});
    EXPECT_THROW(status.addTaskStatus(nullptr), Poco::Exception);
    // A list containing null throws and adds none of its entries, so the size stays at 3 and b is
    // not added a second time.
    EXPECT_THROW(status.addTaskStatusList({b, nullptr}), Poco::Exception);
    const auto list = status.getTaskStatusList()->getTaskStatusList();
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(a, list[0]);
    EXPECT_EQ(b, list[1]);
    EXPECT_EQ(a, list[2]);
}

TEST(JobStatus, SummarySnapshotIsTheSnapshotWithoutTheTasks) {
    JobStatus status("j", "u");
    status.setExecutionStatus(3);
    status.setExecutionError("x");
    status.setStartTimestamp("s");
    status.setEndTimestamp("e");
    status.setExecution(2.5);
    const auto task = sampleTaskStatus("a");
    status.addTaskStatus(task);

    // getSnapshot holds the fields and the same task status pointers; getSummarySnapshot holds the
    // same fields with an empty task list.
    const JobStatus::Snapshot full = status.getSnapshot();
    const JobStatus::Snapshot summary = status.getSummarySnapshot();
    EXPECT_EQ(std::vector<std::shared_ptr<TaskStatus>>{task}, full.taskStatusList);
    EXPECT_TRUE(summary.taskStatusList.empty());
    for (const JobStatus::Snapshot* snapshot : {&full, &summary}) {
        EXPECT_EQ("j", snapshot->jobName);
        EXPECT_EQ("u", snapshot->uuid);
        EXPECT_EQ(3, snapshot->executionStatus);
        EXPECT_EQ("x", snapshot->executionError);
        EXPECT_EQ("s", snapshot->startTimestamp);
        EXPECT_EQ("e", snapshot->endTimestamp);
        EXPECT_EQ(2.5, snapshot->execution);
    }
}

TEST(JobStatusList, RoundTripAndMapConstructor) {
    std::unordered_map<std::string, std::shared_ptr<JobStatus>> map;
    for (const char* id : {"a", "b", "c"}) map[id] = std::make_shared<JobStatus>(std::string("job-") + id, id);
    // The list follows the map's iteration order, which the index walk below checks.
    JobStatusList list(map);
    ASSERT_EQ(3u, list.getJobStatusList().size());
    std::size_t i = 0;
    for (const auto& entry : map) EXPECT_EQ(entry.second, list.getJobStatusList()[i++]);

    for (bool be : {true, false}) {
        const Bytes bytes = written(list, be);
        std::istringstream in(text(bytes));
        auto read = JobStatusList::deserializeBinary(in, be);
        // Each list read back must write the same bytes again, in both orders.
        EXPECT_EQ(bytes, written(*read, be));
    }

    // The copy constructor shares the JobStatus objects, while getCopy makes new ones that write
    // the same bytes.
    JobStatusList shared(list);
    EXPECT_EQ(list.getJobStatusList()[0], shared.getJobStatusList()[0]);
    auto copies = list.getCopy();
    EXPECT_NE(list.getJobStatusList()[0], copies->getJobStatusList()[0]);
    EXPECT_EQ(written(list, true), written(*copies, true));
}
