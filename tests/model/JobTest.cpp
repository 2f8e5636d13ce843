/*
 * Checks Job and Task: the constructors' dimension checks, validate's rules for tasks, kernels and
 * globals, refusal of a repeated global name, and the binary codec. The helpers build parameters
 * that either carry their own value or name a job global. They wrap these in a "saxpy" kernel and
 * a task with a 2 by 64 thread layout. sampleJob combines them into a job with each kind of
 * content. Codec tests write with bytesOf and read with Job::deserializeBinary in both byte
 * orders, checking round trips, fixed head bytes, how the flag byte decodes, fresh UUIDs on each
 * read, and failure on cut or unbacked input.
 */
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/Job.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "model/ValueLong.h"
#include "model/ValueString.h"
#include "UuidForm.h"
#include "tests/model/CodecTestUtil.h"

using namespace vexa_server;
using codec_test::bytesOf;
using codec_test::failureOf;

namespace {

// Reads one job from the whole string in the given byte order.
std::shared_ptr<Job> decodeJob(const std::string& bytes, bool networkByteOrder) {
    std::istringstream in(bytes);
    return Job::deserializeBinary(in, networkByteOrder);
}

// Takes the parameter's data type from the value itself, so the two always agree.
std::shared_ptr<Parameter> inputWithValue(const std::string& name, int order, const std::shared_ptr<Value>& value) {
    auto parameter = std::make_shared<Parameter>(name, order, static_cast<int>(value->getDataType()),
                                                 PARAMETER_TYPE_INPUT, "");
    parameter->setValue(value);
    return parameter;
}

// Stores only the global's name; the given dataType must match the global's type for the job to
// validate.
std::shared_ptr<Parameter> inputFromGlobal(const std::string& name, int order, int dataType,
                                           const std::string& globalName) {
    auto parameter = std::make_shared<Parameter>(name, order, dataType, PARAMETER_TYPE_INPUT, "");
    parameter->setGlobalValue(globalName);
    return parameter;
}

// Each parameter goes through addParameter. The module version is an argument so that a case can
// pass an empty one.
std::shared_ptr<Kernel> kernelWith(const std::vector<std::shared_ptr<Parameter>>& parameters,
                                   const std::string& moduleVersion = "1.0") {
    auto kernel = std::make_shared<Kernel>("saxpy", "blas", moduleVersion, 1, "y = a*x + y");
    for (const auto& p : parameters) kernel->addParameter(p);
    return kernel;
}

std::shared_ptr<Task> taskWith(const std::string& name, const std::shared_ptr<Kernel>& kernel) {
    // Uses grid 2×1×1, block 64×1×1 and no shared memory, so tasks built here are never
    // single-thread.
    return std::make_shared<Task>(name, kernel, 2, 1, 1, 64, 1, 1, 0);
}

// A job with each kind of content: a scalar, an array and a string global,
// a task fed from globals and a task with values of its own.
std::shared_ptr<Job> sampleJob() {
    // Sets grid 4, 2, 1, block 128, 2, 1 and 1024 of shared memory; the round trip checks these
    // exact numbers.
    auto job = std::make_shared<Job>("sample", 4, 2, 1, 128, 2, 1, 1024);
    job->setMaxRunTime(30);
    job->setConcurrentRun(true);
    const float xs[] = {1.5f, -2.25f, 3.0f};
    job->addGlobalValue(std::make_shared<ValueInt>(7, "n"));
    job->addGlobalValue(std::make_shared<ValueFloatArray>(xs, 3, "x"));
    job->addGlobalValue(std::make_shared<ValueString>("label text", "label"));
    job->addTask(taskWith("fromGlobals", kernelWith({inputFromGlobal("n", 0, 2, "n"),
                                                     inputFromGlobal("x", 1, 9, "x")})));
    job->addTask(taskWith("ownValues", kernelWith({inputWithValue("a", 0, std::make_shared<ValueLong>(-9, "a"))})));
    return job;
}

// Compares names, data type codes and raw bytes. The size is asserted first so that memcmp never
// reads past the shorter buffer.
void expectSameValue(Value& expected, Value& actual) {
    EXPECT_EQ(expected.getName(), actual.getName());
    EXPECT_EQ(static_cast<int>(expected.getDataType()), static_cast<int>(actual.getDataType()));
    ASSERT_EQ(expected.getSize(), actual.getSize());
    EXPECT_EQ(0, std::memcmp(expected.getData(), actual.getData(), expected.getSize())) << expected.getName();
}

// Compares only the X dimensions and shared memory from the task head; for each parameter it
// compares the global name and, when present, the value.
void expectSameTask(Task& expected, Task& actual) {
    EXPECT_EQ(expected.getName(), actual.getName());
    EXPECT_EQ(expected.getGridDimX(), actual.getGridDimX());
    EXPECT_EQ(expected.getBlockDimX(), actual.getBlockDimX());
    EXPECT_EQ(expected.getSharedMemory(), actual.getSharedMemory());
    auto& want = expected.getKernel()->getParameterList();
    auto& got = actual.getKernel()->getParameterList();
    ASSERT_EQ(want.size(), got.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i]->getGlobalValueName(), got[i]->getGlobalValueName());
        // Both sides must have a value or both lack one before either is dereferenced.
        ASSERT_EQ(!want[i]->getValue(), !got[i]->getValue());
        if (want[i]->getValue()) expectSameValue(*want[i]->getValue(), *got[i]->getValue());
    }
}

}  // namespace

// Dimensions are checked in order: grid X, Y, Z, then block X, Y, Z. The first one below 1 names
// the failure even when a later one is also below 1, as in the first case, whose block Z is 0. Job
// and Task report the same suffix.
TEST(Job, FirstDimensionBelowOneWinsInJobAndTask) {
    struct Case {
        std::vector<int> dims;  // grid X, Y, Z, block X, Y, Z
        const char* failure;    // after "Failed create job object" or "... task object"
    };
    const std::vector<Case> cases = {
        {{0, 1, 1, 1, 1, 0}, ". Grid DimX is less then 1"},
        {{1, -1, 0, 1, 1, 1}, ". Grid DimY is less then 1"},
        {{1, 1, 0, 1, 1, 1}, ". Grid DimZ is less then 1"},
        {{1, 1, 1, 0, 0, 0}, ". Block DimX is less then 1"},
        {{1, 1, 1, 1, -5, 1}, ". Block DimY is less then 1"},
        {{1, 1, 1, 1, 1, 0}, ". Block DimZ is less then 1"},
    };
    for (const auto& c : cases) {
        const auto& d = c.dims;
        EXPECT_EQ(std::string("Failed create job object") + c.failure,
                  failureOf([&] { Job("j", d[0], d[1], d[2], d[3], d[4], d[5], 0); }));
        EXPECT_EQ(std::string("Failed create task object") + c.failure,
                  failureOf([&] { Task("t", kernelWith({}), d[0], d[1], d[2], d[3], d[4], d[5], 0); }));
    }
    // Shared memory is passed on as given, even negative.
    Job job("j", 1, 1, 1, 1, 1, 1, -4);
    // The unset fields default to a max run time of 0, concurrent run off, and a random-form UUID.
    EXPECT_EQ(-4, job.getSharedMemory());
    EXPECT_EQ(0, job.getMaxRunTime());
    EXPECT_FALSE(job.isConcurrentRun());
    EXPECT_TRUE(isRandomUuidText(job.getUuid())) << job.getUuid();
}

// Each case builds on a fresh job with valid dimensions. validate fails with no tasks, a missing
// or differently typed global, a null kernel, a kernel with an empty module version even in the
// second task, or an Output parameter with neither a value nor a global.
TEST(Job, ValidateChecksTasksKernelsAndGlobals) {
    auto intGlobal = [] { return std::make_shared<ValueInt>(3, "g"); };
    auto ownInt = [] { return inputWithValue("p", 0, std::make_shared<ValueInt>(1, "p")); };
    struct Case {
        const char* name;
        std::function<void(Job&)> build;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"no tasks", [](Job&) {}, false},
        {"every parameter has its own value", [&](Job& j) { j.addTask(taskWith("t", kernelWith({ownInt()}))); },
         true},
        {"global of the parameter's type",
         [&](Job& j) {
             j.addGlobalValue(intGlobal());
             j.addTask(taskWith("t", kernelWith({inputFromGlobal("p", 0, 2, "g")})));
         },
         true},
        {"global the job lacks",
         [&](Job& j) { j.addTask(taskWith("t", kernelWith({inputFromGlobal("p", 0, 2, "g")}))); }, false},
        {"Int global for a Long parameter",
         [&](Job& j) {
             j.addGlobalValue(intGlobal());
             j.addTask(taskWith("t", kernelWith({inputFromGlobal("p", 0, 3, "g")})));
         },
         false},
        {"task without a kernel", [](Job& j) { j.addTask(taskWith("t", nullptr)); }, false},
        {"bad task after a good one",
         [&](Job& j) {
             j.addTask(taskWith("t1", kernelWith({ownInt()})));
             j.addTask(taskWith("t2", kernelWith({ownInt()}, "")));
         },
         false},
        {"Output parameter without value or global",
         [](Job& j) {
             j.addTask(taskWith("t", kernelWith({std::make_shared<Parameter>("o", 0, 2, PARAMETER_TYPE_OUTPUT, "")})));
         },
         false},
    };
    for (const auto& c : cases) {
        Job job("j", 1, 1, 1, 1, 1, 1, 0);
        c.build(job);
        EXPECT_EQ(c.valid, job.validate()) << c.name;
    }
}

// A second global named "g" is refused even with another value type. The first stays the only one,
// and lookup by an unknown name gives null.
TEST(Job, RepeatedGlobalNameIsRefused) {
    Job job("j", 1, 1, 1, 1, 1, 1, 0);
    job.addGlobalValue(std::make_shared<ValueInt>(1, "g"));
    EXPECT_EQ("Failed add global value. Global value with this name already exist",
              failureOf([&] { job.addGlobalValue(std::make_shared<ValueLong>(2, "g")); }));
    EXPECT_EQ(1u, job.getGlobalValueList().size());
    EXPECT_TRUE(job.getGlobalValue("g"));
    EXPECT_FALSE(job.getGlobalValue("h"));
}

// Checks the head numbers, the flag, all three globals byte for byte, and both tasks' parameters.
// The read job validates, so global names and types survive the trip.
TEST(Job, RoundTripsInBothByteOrders) {
    for (bool network : {true, false}) {
        auto job = sampleJob();
        auto read = decodeJob(bytesOf(*job, network), network);
        EXPECT_EQ("sample", read->getJobName());
        EXPECT_EQ((std::vector<int>{4, 2, 1, 128, 2, 1, 1024, 30}),
                  (std::vector<int>{read->getGridDimX(), read->getGridDimY(), read->getGridDimZ(),
                                    read->getBlockDimX(), read->getBlockDimY(), read->getBlockDimZ(),
                                    read->getSharedMemory(), read->getMaxRunTime()}));
        EXPECT_TRUE(read->isConcurrentRun());
        ASSERT_EQ(3u, read->getGlobalValueList().size());
        for (std::size_t i = 0; i < 3; ++i) {
            expectSameValue(*job->getGlobalValueList()[i], *read->getGlobalValueList()[i]);
        }
        ASSERT_EQ(2u, read->getTaskList().size());
        for (std::size_t i = 0; i < 2; ++i) expectSameTask(*job->getTaskList()[i], *read->getTaskList()[i]);
        EXPECT_TRUE(read->validate());
        // Writing what was read gives the same bytes: the order is fixed.
        EXPECT_EQ(bytesOf(*job, network), bytesOf(*read, network));
    }
}

// Each item starts with a one-byte tag. An int32 item is the tag plus four body bytes, big-endian
// in network order, so for values below 128 only the last byte is nonzero. The name "ab" is a tag,
// a length of 2 and its two chars, so the head is 7 + 8×5 + 2 + 2×5 = 59 bytes.
TEST(Job, HeadHasGoldenBytes) {
    Job job("ab", 1, 2, 3, 4, 5, 6, 7);
    job.setMaxRunTime(8);
    auto i32 = [](int v) {
        return std::string{2, 0, 0, 0, static_cast<char>(v)};
    };
    std::string expected = std::string{11, 0, 0, 0, 2, 'a', 'b'};
    // Values 1 to 8 fill grid X, Y, Z, block X, Y, Z, shared memory and max run time, in the order
    // the constructor and setMaxRunTime take them.
    for (int v : {1, 2, 3, 4, 5, 6, 7, 8}) expected += i32(v);
    // The flag item is a tag followed by one body byte.
    expected += std::string{1, 0};           // concurrentRun
    expected += i32(0) + i32(0);             // no global values, no tasks
    EXPECT_EQ(expected, bytesOf(job, true));
}

// Every nonzero body byte must decode as set, including 0x80 and 0xFF, which are negative as char.
TEST(Job, AnyNonzeroConcurrentRunByteReadsAsSet) {
    Job job("j", 1, 1, 1, 1, 1, 1, 0);
    const std::string bytes = bytesOf(job, true);
    // The flag's body follows the name item (6 bytes), eight int32 items and its tag.
    const std::size_t flagByte = 6 + 8 * 5 + 1;
    ASSERT_EQ(0, bytes[flagByte]);
    for (char flag : {char(1), char(2), char(0x80), char(0xFF)}) {
        std::string patched = bytes;
        patched[flagByte] = flag;
        EXPECT_TRUE(decodeJob(patched, true)->isConcurrentRun()) << int(flag);
    }
}

// The source job, two reads of the same bytes, and both tasks of each give nine UUIDs. Each must
// be random-form and differ from all others, so a read never restores the UUIDs that were written.
TEST(Job, EachReadGivesFreshUuids) {
    auto job = sampleJob();
    const std::string bytes = bytesOf(*job, false);
    auto first = decodeJob(bytes, false);
    auto second = decodeJob(bytes, false);
    std::vector<std::string> uuids = {job->getUuid(), first->getUuid(), second->getUuid()};
    for (auto* j : {job.get(), first.get(), second.get()}) {
        for (const auto& task : j->getTaskList()) uuids.push_back(task->getUuid());
    }
    for (std::size_t i = 0; i < uuids.size(); ++i) {
        EXPECT_TRUE(isRandomUuidText(uuids[i])) << uuids[i];
        for (std::size_t k = 0; k < i; ++k) EXPECT_NE(uuids[k], uuids[i]);
    }
}

// Every strict prefix, the empty one included, must throw; read stays null because the assignment
// never happens.
TEST(Job, EveryPrefixOfABodyFailsCleanly) {
    for (bool network : {true, false}) {
        const std::string bytes = bytesOf(*sampleJob(), network);
        for (std::size_t length = 0; length < bytes.size(); ++length) {
            std::shared_ptr<Job> read;
            EXPECT_THROW(read = decodeJob(bytes.substr(0, length), network), Poco::Exception) << length;
            EXPECT_FALSE(read);
        }
    }
}

// Builds a body by hand: name "j", eight int items of 1 for the six dimensions, shared memory and
// max run time, a zero flag byte, then the value and task counts with no items after them.
TEST(Job, CountsOfZeroOrLessReadNothingAndBigCountsNeedTheirItems) {
    auto bodyWithCounts = [](int valueCount, int taskCount) {
        std::ostringstream out;
        BinaryParser parser(out, true);
        parser.serialize(std::string("j"));
        for (int i = 0; i < 8; ++i) parser.serialize(1);
        parser.serialize(static_cast<char>(0));
        parser.serialize(valueCount);
        parser.serialize(taskCount);
        return out.str();
    };
    // A negative value count reads as no globals.
    auto job = decodeJob(bodyWithCounts(-3, 0), true);
    EXPECT_TRUE(job->getGlobalValueList().empty());
    EXPECT_TRUE(job->getTaskList().empty());
    // A count that the body cannot back fails at the end of the bytes rather
    // than allocating for it first.
    EXPECT_THROW(decodeJob(bodyWithCounts(0, 0x7FFFFFFF), true), Poco::Exception);
}

// addTask accepts the kernel-less task; only writing it fails.
TEST(Job, TaskWithoutKernelIsNotWritten) {
    Job job("j", 1, 1, 1, 1, 1, 1, 0);
    job.addTask(taskWith("t", nullptr));
    EXPECT_EQ("Failed serialize task object. Kernel is empty", failureOf([&] { bytesOf(job, true); }));
}

// Expects a size of 48 for these three parameters. With every dimension 1 the task is
// single-thread, while taskWith's grid X of 2 and block X of 64 are not, and a task without a
// kernel counts size 0.
TEST(Task, ParametersSizeAndSingleThread) {
    const float xs[10] = {};
    auto task = std::make_shared<Task>(
        "t",
        kernelWith({inputWithValue("d", 0, std::make_shared<ValueLong>(1, "d")),
                    inputWithValue("x", 1, std::make_shared<ValueFloatArray>(xs, 10, "x")),
                    inputFromGlobal("g", 2, 2, "g")}),
        1, 1, 1, 1, 1, 1, 0);
    EXPECT_EQ(48, task->getParametersSize());
    EXPECT_TRUE(task->isSingleThread());
    EXPECT_FALSE(taskWith("t", nullptr)->isSingleThread());
    EXPECT_EQ(0, taskWith("t", nullptr)->getParametersSize());
}
