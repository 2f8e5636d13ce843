/*
 * Exercises TaskResult, JobResult, TaskResultList and TaskGroupResultList. It covers their binary
 * form in both byte orders, read back and written again, lookups and error texts, the failure and
 * expiry rules, and how lists share their elements. engineResult builds a result with three
 * parameters of different kinds. expectSameResult compares the readable fields and then the
 * rewritten bytes, which covers what the getters do not. Golden byte strings built from the
 * WireBytes helpers fix each field's place in the stream, and cut or lying input must end in a
 * Poco::Exception.
 */
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Clock.h>
#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/DataType.h"
#include "model/JobResult.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskResult.h"
#include "model/TaskResultList.h"
#include "model/TaskStatus.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/model/WireBytes.h"

using namespace vexa_server;
using namespace wire;
using codec_test::written;

namespace {

// A result as an engine returns it: a scalar input, an array output and an
// input taken from a job global value.
std::shared_ptr<TaskResult> engineResult(const std::string& name) {
    // Index 0 is an input with a value and index 1 an output holding three floats, so the round
    // trip must keep both forms.
    auto scale = std::make_shared<Parameter>("scale", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "factor");
    scale->setValue(std::make_shared<ValueInt>(3, "scale"));
    const float data[] = {1.5f, -2.0f, 4.25f};
    auto out = std::make_shared<Parameter>("out", 1, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_OUTPUT, "");
    out->setValue(std::make_shared<ValueFloatArray>(data, 3, "out"));
    // This parameter carries no value of its own, only the name of a job global value, and the
    // round trip must keep that name.
    auto shared = std::make_shared<Parameter>("table", 2, DATA_TYPE_FLOAT_ARRAY, PARAMETER_TYPE_INPUT, "");
    shared->setGlobalValue("table");
    auto result = std::make_shared<TaskResult>(name, "u-" + name, std::vector<std::shared_ptr<Parameter>>{scale, out, shared});
    // Status 2 rather than the default, so a writer that dropped the status would fail the head
    // comparison.
    result->setExecutionStatus(2);
    return result;
}

// be selects network byte order. The parameter counts must match before the rewritten bytes are
// compared, and that comparison then checks each parameter's contents.
void expectSameResult(TaskResult& expected, TaskResult& actual, bool be) {
    EXPECT_EQ(expected.getTaskName(), actual.getTaskName());
    EXPECT_EQ(expected.getUuid(), actual.getUuid());
    EXPECT_EQ(expected.getExecutionStatus(), actual.getExecutionStatus());
    EXPECT_EQ(expected.getExecutionError(), actual.getExecutionError());
    ASSERT_EQ(expected.getParameterList().size(), actual.getParameterList().size());
    EXPECT_EQ(written(expected, be), written(actual, be));
}

std::shared_ptr<TaskStatus> engineStatus(const std::string& name) {
    auto status = std::make_shared<TaskStatus>(name, "u-" + name);
    status->setExecutionStatus(2);
    status->setIpAddress("192.0.2.7");
    status->setPort(7070);
    return status;
}

// Poco::Clock counts microseconds, so this is one second as an offset added to a clock value.
constexpr std::int64_t kSecond = 1000000;

}  // namespace

TEST(TaskResult, RoundTripWithParametersInBothByteOrders) {
    for (bool be : {true, false}) {
        auto result = engineResult("t1");
        const Bytes bytes = written(*result, be);
        // Head: name, uuid, status, error, parameter count; then the parameters.
        const Bytes head = str("t1", be) + str("u-t1", be) + ch(2) + str("", be) + i32(3, be);
        // The head is checked only as a prefix; the parameters after it are checked by reading
        // them back.
        ASSERT_GE(bytes.size(), head.size());
        EXPECT_EQ(head, Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head.size())));

        std::istringstream in(text(bytes));
        auto read = TaskResult::deserializeBinary(in, be);
        expectSameResult(*result, *read, be);
        auto out = read->getParameterByName("out");
        ASSERT_TRUE(out->getValue());
        // getData returns untyped memory, so the cast relies on the parameter being a float array;
        // index 2 is the last of the three values, 4.25.
        const float* values = static_cast<const float*>(out->getValue()->getData());
        EXPECT_EQ(4.25f, values[2]);
        EXPECT_EQ("table", read->getParameterByName("table")->getGlobalValueName());
    }
}

TEST(TaskResult, NewResultsWriteStatusZero) {
    TaskResult task("t", "u");
    // A fresh result writes status 0, an empty error and a count of zero, and a JobResult starts
    // with the same five fields.
    EXPECT_EQ(str("t", true) + str("u", true) + ch(0) + str("", true) + i32(0, true), written(task, true));
    JobResult job("j", "u");
    EXPECT_EQ(str("j", false) + str("u", false) + ch(0) + str("", false) + i32(0, false), written(job, false));
}

TEST(TaskResult, ParameterByNameFindsTheFirstOrFails) {
    auto first = std::make_shared<Parameter>("x", 0, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    auto second = std::make_shared<Parameter>("x", 1, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
    TaskResult result("t", "u", {first, second});
    // Both parameters are named x and the first one added is returned. The lookup is
    // case-sensitive, so X fails with code 0 and the fixed message.
    EXPECT_EQ(first, result.getParameterByName("x"));
    try {
        result.getParameterByName("X");
        FAIL() << "a name that differs in case was found";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ("Failed to find kernel parameter by name", e.message());
        EXPECT_EQ(0, e.code());
    }
    // A null parameter anywhere in the constructor's list is refused.
    EXPECT_THROW(TaskResult("t", "u", {first, nullptr}), Poco::Exception);
}

TEST(TaskResult, SetFailedComposesTheErrorText) {
    TaskResult result("t", "u");
    result.setFailed("m", "e");
    EXPECT_EQ(3, result.getExecutionStatus());
    EXPECT_EQ("Task id: u name: t m Error: e", result.getExecutionError());
    // The integer form puts the text for the code where the error text goes; code 2 gives out of
    // memory.
    result.setFailed("Failed to run task.", 2);
    EXPECT_EQ("Task id: u name: t Failed to run task. Error: out of memory", result.getExecutionError());
}

TEST(JobResult, RoundTripAndSignedStatus) {
    for (bool be : {true, false}) {
        JobResult result("job", "uuid");
        result.setExecutionStatus(3);
        result.setExecutionError("Failed run job");
        result.addTaskResultList({engineResult("a"), engineResult("b")});
        const Bytes bytes = written(result, be);
        std::istringstream in(text(bytes));
        auto read = JobResult::deserializeBinary(in, be);
        EXPECT_EQ("job", read->getJobName());
        EXPECT_EQ("uuid", read->getUuid());
        EXPECT_EQ(3, read->getExecutionStatus());
        EXPECT_EQ("Failed run job", read->getExecutionError());
        EXPECT_EQ(2u, read->getTaskResultList()->getTaskResultList().size());
        // Writing the read result again must give the same bytes, which checks both task results
        // without comparing each field.
        EXPECT_EQ(bytes, written(*read, be));
    }
    // Status byte 0xFF must read as -1, so the byte is signed. The task count of -4 reads no task
    // results instead of failing.
    std::istringstream in(text(str("j", true) + str("u", true) + ch(0xFF) + str("", true) + i32(-4, true)));
    auto read = JobResult::deserializeBinary(in, true);
    EXPECT_EQ(-1, read->getExecutionStatus());
    EXPECT_TRUE(read->getTaskResultList()->getTaskResultList().empty());
}

TEST(JobResult, HasFailedTable) {
    struct Case {
        int jobStatus;
        std::vector<int> taskStatuses;
        bool failed;
    };
    // A job has failed when its own status is 3 or any task result has status 3; status 2
    // everywhere, or no tasks at all, is not failed.
    const std::vector<Case> cases = {{2, {}, false}, {2, {2, 2}, false}, {2, {3}, true}, {3, {}, true}};
    for (const auto& c : cases) {
        JobResult result("j", "u");
        result.setExecutionStatus(c.jobStatus);
        for (int code : c.taskStatuses) {
            auto task = std::make_shared<TaskResult>("t", "u");
            task->setExecutionStatus(code);
            result.addTaskResult(task);
        }
        EXPECT_EQ(c.failed, result.hasFailed()) << c.jobStatus;
    }
}

TEST(JobResult, ExpiryCountsWholeSecondsFromTheLastSetReady) {
    JobResult result("j", "u");
    // A JobResult's cache time is 5 seconds. Before setReady it is not expired, even an hour
    // later.
    ASSERT_EQ(5, result.getCacheTime());
    EXPECT_FALSE(result.isExpired(Poco::Clock() + 3600 * kSecond));

    result.setReady();
    const Poco::Clock ready = result.getReadyTime();
    // Expiry counts whole seconds. 5.9 seconds after ready counts as 5 and is not past the
    // 5-second cache time, while 6 seconds is.
    EXPECT_FALSE(result.isExpired(ready + 5 * kSecond + 900000));
    EXPECT_TRUE(result.isExpired(ready + 6 * kSecond));

    // A second setReady moves the ready time, so 5.999999 seconds after the new time is still not
    // expired.
    result.setReady();
    EXPECT_FALSE(result.isExpired(result.getReadyTime() + 5 * kSecond + 999999));
}

TEST(TaskResultList, HoldsTheSameObjects) {
    auto a = engineResult("a");
    TaskResultList list({a});
    // The same pointer added twice appears twice, and the pointer comparison shows the list holds
    // the objects themselves.
    list.addTaskResult(a);
    // Adding null throws and adds nothing, so the size stays at 2.
    EXPECT_THROW(list.addTaskResult(nullptr), Poco::Exception);
    ASSERT_EQ(2u, list.getTaskResultList().size());
    EXPECT_EQ(a, list.getTaskResultList()[1]);
}

TEST(TaskGroupResultList, GoldenBytesPutTheJobNameBeforeTheUuid) {
    for (bool be : {true, false}) {
        TaskGroupResultList list(9000000000LL, "job", "uuid");
        auto result = std::make_shared<TaskResult>("t", "u");
        list.addTaskResult(result);
        list.addTaskStatus(engineStatus("t"));
        // The 64-bit group id comes first, then the job name before the uuid, then the result
        // count and results, then the status count and statuses. 9000000000 needs more than 32
        // bits, so a narrower id would change the bytes. engineStatus sets no error or start text,
        // so both are empty and the execution is 0.
        const Bytes golden = i64(9000000000LL, be) + str("job", be) + str("uuid", be) + i32(1, be) +
                             (str("t", be) + str("u", be) + ch(0) + str("", be) + i32(0, be)) + i32(1, be) +
                             (str("t", be) + str("u-t", be) + ch(2) + str("", be) + str("", be) + f64(0, be) +
                              str("192.0.2.7", be) + i32(7070, be));
        EXPECT_EQ(golden, written(list, be));
    }
}

TEST(TaskGroupResultList, RoundTripKeepsEveryField) {
    for (bool be : {true, false}) {
        TaskGroupResultList list(7, "job name", "job-uuid");
        list.addTaskResult(engineResult("a"));
        list.addTaskResult(engineResult("b"));
        list.addTaskStatus(engineStatus("a"));
        list.addTaskStatus(engineStatus("b"));
        const Bytes bytes = written(list, be);
        std::istringstream in(text(bytes));
        auto read = TaskGroupResultList::deserializeBinary(in, be);
        EXPECT_EQ(7, read->getGroupId());
        EXPECT_EQ("job name", read->getJobName());
        EXPECT_EQ("job-uuid", read->getJobUuid());
        ASSERT_EQ(2u, read->getTaskResultList().size());
        ASSERT_EQ(2u, read->getTaskStatusList().size());
        // Only the second element is compared field by field; the equal rewritten bytes below
        // cover the rest.
        expectSameResult(*list.getTaskResultList()[1], *read->getTaskResultList()[1], be);
        EXPECT_EQ("u-b", read->getTaskStatusList()[1]->getUuid());
        EXPECT_EQ(bytes, written(*read, be));
    }
}

TEST(TaskGroupResultList, DamagedBodiesFailCleanly) {
    TaskGroupResultList list(7, "job", "uuid");
    list.addTaskResult(engineResult("a"));
    list.addTaskStatus(engineStatus("a"));
    const Bytes body = written(list, true);
    // Every proper prefix of a valid body, the empty one included, must throw, so no field reader
    // accepts a short read.
    for (std::size_t length = 0; length < body.size(); ++length) {
        std::istringstream in(text(Bytes(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(length))));
        EXPECT_THROW(TaskGroupResultList::deserializeBinary(in, true), Poco::Exception) << length;
    }

    // A count that lies about what follows fails at the end of the bytes.
    const Bytes lying = i64(1, true) + str("j", true) + str("u", true) + i32(2147483647, true);
    std::istringstream in(text(lying));
    EXPECT_THROW(TaskGroupResultList::deserializeBinary(in, true), Poco::Exception);

    // Counts of zero or less read nothing, and the reader goes on.
    std::istringstream empty(text(i64(1, true) + str("j", true) + str("u", true) + i32(-3, true) + i32(0, true)));
    auto read = TaskGroupResultList::deserializeBinary(empty, true);
    EXPECT_TRUE(read->getTaskResultList().empty());
    EXPECT_TRUE(read->getTaskStatusList().empty());
}

TEST(TaskGroupResultList, CopySharesTheElementsAndClearEmptiesBoth) {
    TaskGroupResultList list(3, "job", "uuid");
    list.addTaskResult(engineResult("a"));
    list.addTaskStatus(engineStatus("a"));
    // The copy constructor copies the group id and shares the element pointers instead of copying
    // the elements.
    TaskGroupResultList copy(list);
    EXPECT_EQ(3, copy.getGroupId());
    EXPECT_EQ(list.getTaskResultList()[0], copy.getTaskResultList()[0]);
    EXPECT_EQ(list.getTaskStatusList()[0], copy.getTaskStatusList()[0]);
    // clear on the copy empties both of its lists but leaves the original with its one result.
    copy.clear();
    EXPECT_TRUE(copy.getTaskResultList().empty());
    EXPECT_TRUE(copy.getTaskStatusList().empty());
    EXPECT_EQ(1u, list.getTaskResultList().size());
}
