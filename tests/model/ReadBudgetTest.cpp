// The read budget pays for what the readers build: every object, text, list
// entry and array buffer, not only the buffers of bare counts.
#include <malloc.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/DataType.h"
#include "model/Job.h"
#include "model/JobStatus.h"
#include "model/JobStatusList.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/ReadBudget.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "model/ValueByte.h"
#include "model/ValueByteArray.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/support/ConfigKey.h"

using namespace vexa_server;
using codec_test::bytesOf;
using codec_test::failureOf;

namespace {

// Many items, each a few bytes on the wire, so the cost of the objects built from them far
// outweighs the body's own length.
constexpr int kItems = 2000;

// What a read the budget refuses fails with, whatever the item.
const std::string kRefusal = "Failed binary deserialize. Message needs more memory than max.request.size allows";

// Bodies of many tiny items, each with the reader that reads it back.
struct TinyItems {
    // Name shown by SCOPED_TRACE when a case fails.
    const char* what;
    // Builds the serialized body in network byte order.
    std::function<std::string()> body;
    // Reads the body back with the matching deserializer, also in network byte order.
    std::function<std::shared_ptr<Entity>(std::istream&)> read;
};

std::string jobOfGlobals() {
    // The loop below adds kItems one-byte global values, each under its own name.
    Job job("globals", 1, 1, 1, 1, 1, 1, 0);
    for (int i = 0; i < kItems; ++i) job.addGlobalValue(std::make_shared<ValueByte>('x', "g" + std::to_string(i)));
    return bytesOf(job, true);
}

std::string kernelOfParameters() {
    Kernel kernel("k", "m", "1.0", 3, "");
    for (int i = 0; i < kItems; ++i) {
        // Each parameter carries a one-byte value, so the cost lies in the Parameter and Value
        // objects and their names rather than in data.
        auto parameter = std::make_shared<Parameter>("p" + std::to_string(i), i, DATA_TYPE_BYTE, PARAMETER_TYPE_INPUT, "");
        parameter->setValue(std::make_shared<ValueByte>('x', "p"));
        kernel.addParameter(parameter);
    }
    return bytesOf(kernel, true);
}

// A task group result list holding only task statuses.
std::string resultsOfStatuses() {
    TaskGroupResultList list(1, "job", "uuid");
    for (int i = 0; i < kItems; ++i) list.addTaskStatus(std::make_shared<TaskStatus>("t", std::to_string(i)));
    return bytesOf(list, true);
}

// A job status list of kItems entries.
std::string listOfJobStatuses() {
    JobStatusList list;
    for (int i = 0; i < kItems; ++i) list.addJobStatus(std::make_shared<JobStatus>("j", std::to_string(i)));
    return bytesOf(list, true);
}

// kCases[2], the task statuses case, is also used by the widening test at the end.
const TinyItems kCases[] = {
    {"job global values", jobOfGlobals, [](std::istream& in) { return Job::deserializeBinary(in, true); }},
    {"kernel parameters", kernelOfParameters, [](std::istream& in) { return Kernel::deserializeBinary(in, true); }},
    {"task statuses", resultsOfStatuses,
     [](std::istream& in) { return TaskGroupResultList::deserializeBinary(in, true); }},
    {"job statuses", listOfJobStatuses, [](std::istream& in) { return JobStatusList::deserializeBinary(in, true); }},
};

// Heap bytes in use, as malloc counts them (headers included).
std::uint64_t heapInUse() {
    // Uses glibc's mallinfo2. uordblks counts bytes in use from the arenas and hblkhd counts bytes
    // in mmapped blocks, so large and small allocations are both seen.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What a read of body costs the budget.
std::uint64_t chargeOf(const std::function<void(std::istream&)>& read, const std::string& body) {
    // 2^40 bytes is far more than any of these reads costs, so the read never fails and the amount
    // used is exactly its charge.
    const std::uint64_t ample = std::uint64_t(1) << 40;
    ReadBudget::Scope budget(ample);
    std::istringstream in(body);
    read(in);
    // The charge is what the budget lost during the read.
    return ample - ReadBudget::remaining();
}

}  // namespace

TEST(ReadBudget, ChargesAtLeastWhatTheReadEntityHoldsOnTheHeap) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers replace malloc, so mallinfo2 no longer reflects what the read allocated.
    GTEST_SKIP() << "the sanitizer's allocator keeps its own books";
#endif
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string body = c.body();
        const std::uint64_t ample = std::uint64_t(1) << 40;
        ReadBudget::Scope budget(ample);
        std::istringstream in(body);
        // Taken after the scope and the stream exist, so their own allocations fall outside the
        // measured difference.
        const std::uint64_t before = heapInUse();
        const std::shared_ptr<Entity> entity = c.read(in);
        // Heap still held after the read, which is mostly the entity tree returned in entity.
        const std::uint64_t held = heapInUse() - before;
        const std::uint64_t charged = ample - ReadBudget::remaining();
        // The budget must pay at least for what the entity keeps on the heap.
        EXPECT_GE(charged, held);
        // Close to it, too: a bound far above the truth would refuse sound bodies.
        EXPECT_LE(charged, 2 * held);
    }
}

TEST(ReadBudget, TinyItemsBeyondTheBudgetAreRefusedAsNeedingMoreMemory) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string body = c.body();
        // The exact cost of this body, measured under an ample budget.
        const std::uint64_t charge = chargeOf(c.read, body);
        // The body's bytes alone fit: the objects made from them do not.
        ASSERT_GT(charge, body.size());
        {
            // A budget of exactly the charge is enough and is used up to zero, so the charge is
            // exact rather than an estimate.
            ReadBudget::Scope budget(charge);
            std::istringstream in(body);
            EXPECT_NO_THROW(c.read(in));
            EXPECT_EQ(0u, ReadBudget::remaining());
        }
        // One byte less must be refused with the common refusal text.
        ReadBudget::Scope budget(charge - 1);
        std::istringstream in(body);
        EXPECT_EQ(kRefusal, failureOf([&] { c.read(in); }));
        // The failing read happened where the budget ran out: at the end.
        EXPECT_GT(static_cast<std::size_t>(in.tellg()) * 10, body.size() * 9);
    }
}

TEST(ReadBudget, ABodyCutShortKeepsItsItemsTextWhileARefusalNamesTheLimit) {
    // One item of each way the codec charges, read alone; the scalar pays
    // for an object its reader made before it.
    constexpr std::uint64_t kOwed = 1000;
    // Each item pairs a writer and a reader for one value. cutText is the failure expected when
    // the value's last byte is missing.
    const struct {
        const char* what;
        std::function<void(BinaryParser&)> write;
        std::function<void(BinaryParser&)> read;
        std::string cutText;
    } items[] = {
        {"a text", [](BinaryParser& p) { p.serialize(std::string(300, 't')); },
         [](BinaryParser& p) {
             std::string text;
             p.deserialize(text);
         },
         "Failed string value binary deserialize. Unexpected exception"},
        {"a text into a buffer", [](BinaryParser& p) { p.serialize(std::string(300, 't')); },
         [](BinaryParser& p) {
             std::shared_ptr<char> text;
             p.deserialize(text);
         },
         "Failed string value binary deserialize. Unexpected exception"},
        {"a double array",
         [](BinaryParser& p) {
             const std::vector<double> values(100, 1.5);
             p.serializeArray(values.data(), 100);
         },
         [](BinaryParser& p) {
             std::shared_ptr<double> values;
             int count = 0;
             p.deserializeArray(values, count);
         },
         "Failed double array value binary deserialize. Unexpected exception"},
        {"a scalar after an object", [](BinaryParser& p) { p.serialize(std::int64_t(7)); },
         [](BinaryParser& p) {
             // Charges kOwed bytes as if an object had just been built. The refusal is then
             // expected from the scalar read, which settles the debt.
             ReadBudget::owe(kOwed);
             std::int64_t value = 0;
             p.deserialize(value);
         },
         "Failed int64_t value binary deserialize. Unexpected exception"},
    };
    for (const auto& item : items) {
        SCOPED_TRACE(item.what);
        std::ostringstream out;
        {
            // Both sides use network byte order so the written bytes match the reader below.
            BinaryParser writer(out, true);
            item.write(writer);
        }
        const std::string bytes = out.str();
        // Reads the item under a fresh budget of the given size and returns the failure text, or
        // "no failure" when the read succeeds.
        const auto readWithin = [&](std::uint64_t budget, const std::string& body) {
            ReadBudget::Scope scope(budget);
            std::istringstream in(body);
            BinaryParser reader(in, true);
            return failureOf([&] { item.read(reader); });
        };
        // The cost is measured under an ample budget. For the scalar case it includes kOwed.
        const std::uint64_t cost = chargeOf(
            [&](std::istream& in) {
                BinaryParser reader(in, true);
                item.read(reader);
            },
            bytes);
        ASSERT_GT(cost, 0u);
        // The three checks tell a budget refusal apart from a short body. The exact cost passes
        // and one byte less gives kRefusal. A body one byte short, under the full cost, gives the
        // item's own deserialize failure and not the refusal.
        EXPECT_EQ("no failure", readWithin(cost, bytes));
        EXPECT_EQ(kRefusal, readWithin(cost - 1, bytes));
        EXPECT_EQ(item.cutText, readWithin(cost, bytes.substr(0, bytes.size() - 1)));
    }
}

TEST(ReadBudget, ArrayAnnouncedBeyondTheBudgetIsRefusedBeforeItsElements) {
    constexpr int kCount = 1000;
    std::ostringstream out;
    const std::vector<int> elements(kCount, 7);
    // The temporary parser writes 1000 ints of 7 with the array's tag and count.
    BinaryParser(out, true).serializeArray(elements.data(), kCount);
    // heapBlock gives the charge for one heap block of the requested size. The budget just below
    // and just at it is tried.
    const std::uint64_t buffer = ReadBudget::heapBlock(kCount * sizeof(int) + 1);
    for (std::uint64_t budget : {buffer - 1, buffer}) {
        SCOPED_TRACE(budget);
        ReadBudget::Scope scope(budget);
        std::istringstream in(out.str());
        // BinaryParser::Buffer<int> receives the elements read.
        BinaryParser::Buffer<int> values;
        int count = 0;
        const std::string failure = failureOf([&] { BinaryParser(in, true).deserializeArray(values, count); });
        if (budget < buffer) {
            EXPECT_EQ(kRefusal, failure);
            // Tag, count and presence byte only.
            EXPECT_EQ(6, in.tellg());
        } else {
            EXPECT_EQ("no failure", failure);
            // At exactly the block's charge the read passes and leaves nothing of the budget.
            EXPECT_EQ(0u, ReadBudget::remaining());
        }
    }
}

TEST(ReadBudget, OutsideAnyBudgetOnlyBareCountsAreCharged) {
    // A limit of 16 bytes, far below what the objects of this job cost.
    vexa_test::ConfigKey limit("max.request.size", "16");
    // No scope is open, so the read below is not charged for the objects it builds.
    ASSERT_FALSE(ReadBudget::isOpen());
    std::istringstream in(jobOfGlobals());
    // Succeeds because the job of globals holds no bare counts, the one thing still charged
    // outside a budget.
    EXPECT_NO_THROW(Job::deserializeBinary(in, true));
}

namespace {

// A byte array parameter of bytes elements: sent with them, or as a bare
// count.
std::shared_ptr<Parameter> byteArray(const std::string& name, int order, int bytes, bool bare) {
    // Each element is the byte 1.
    const std::vector<char> elements(static_cast<std::size_t>(bytes), 1);
    std::shared_ptr<ValueByteArray> value = std::make_shared<ValueByteArray>(elements.data(), bytes, name);
    // Freeing the host memory leaves only the count, so the parameter is sent as a bare count and
    // marked as an output.
    if (bare) value->freeHostMemory();
    auto parameter = std::make_shared<Parameter>(name, order, DATA_TYPE_BYTE_ARRAY,
                                                 bare ? PARAMETER_TYPE_OUTPUT : PARAMETER_TYPE_INPUT, "");
    parameter->setValue(value);
    return parameter;
}

// One task's parameters: an input of input bytes that arrive, and outputs
// bare counts of each bytes.
std::vector<std::shared_ptr<Parameter>> taskParameters(int input, int outputs, int each) {
    // Order 0 is the input that carries its bytes. The outputs follow with orders 1 to outputs.
    std::vector<std::shared_ptr<Parameter>> parameters{byteArray("in", 0, input, false)};
    for (int i = 0; i < outputs; ++i) parameters.push_back(byteArray("out" + std::to_string(i), i + 1, each, true));
    return parameters;
}

std::string jobBody(int input, int outputs, int each) {
    Job job("bare counts", 1, 1, 1, 1, 1, 1, 0);
    auto kernel = std::make_shared<Kernel>("k", "m", "1.0", 3, "");
    for (const auto& parameter : taskParameters(input, outputs, each)) kernel->addParameter(parameter);
    // One task whose kernel holds the parameters built above.
    job.addTask(std::make_shared<Task>("t", kernel, 1, 1, 1, 1, 1, 1, 0));
    return bytesOf(job, true);
}

std::string resultListBody(int input, int outputs, int each) {
    TaskGroupResultList list(1, "job", "uuid");
    // The same parameters appear as the result of one task, next to one task status.
    list.addTaskResult(std::make_shared<TaskResult>("t", "uuid", taskParameters(input, outputs, each)));
    list.addTaskStatus(std::make_shared<TaskStatus>("t", "uuid"));
    return bytesOf(list, true);
}

}  // namespace

TEST(ReadBudget, BareCountsResidentOnceMadeShareTheBudgetWithTheBytesBesideThem) {
    // Half the budget arrives as an input; the rest of the message is bare
    // counts of more than the other half. Those resident once made (below the
    // size at which zero-filled buffers are mapped, or page-locked) make the
    // message cost more than its budget; mappings nobody wrote do not.
    constexpr int kBudget = 4 << 20;
    // The input's 2 MiB already arrive in the body. The bare counts must fit in the other 2 MiB
    // for the message to stay within its budget.
    constexpr int kInput = kBudget / 2;
    const struct {
        const char* what;
        const char* memoryType;
        int outputs;
        int each;
        bool refused;
    } cases[] = {
        {"small bare counts", "0", 41, 60 << 10, true},
        {"bare counts just below a mapping", "0", 37, (64 << 10) - 1, true},
        {"pinned bare counts", "1", 3, kBudget / 4 - (16 << 10), true},
        {"mapped bare counts", "0", 40, 64 << 10, false},
    };
    const struct {
        const char* what;
        std::string (*body)(int, int, int);
        std::function<std::shared_ptr<Entity>(std::istream&)> read;
    } messages[] = {
        {"a job", jobBody, [](std::istream& in) { return Job::deserializeBinary(in, true); }},
        {"an engine's result list", resultListBody,
         [](std::istream& in) { return TaskGroupResultList::deserializeBinary(in, true); }},
    };
    for (const auto& message : messages) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(message.what) + " with " + c.what);
            const std::string body = message.body(kInput, c.outputs, c.each);
            // The body itself must fit, so any refusal comes from what reading it builds.
            ASSERT_LT(body.size(), static_cast<std::size_t>(kBudget));
            // These two assertions keep each case inside its intended range. The bare counts
            // exceed the half left over but not the whole budget.
            ASSERT_GT(static_cast<std::uint64_t>(c.outputs) * c.each, static_cast<std::uint64_t>(kBudget - kInput));
            ASSERT_LE(static_cast<std::uint64_t>(c.outputs) * c.each, static_cast<std::uint64_t>(kBudget));
            // Set per case, because whether a bare count is charged depends on the memory type as
            // well as its size.
            vexa_test::ConfigKey memoryType("memory.type", c.memoryType);
            ReadBudget::Scope budget(kBudget);
            std::istringstream in(body);
            EXPECT_EQ(c.refused ? kRefusal : "no failure", failureOf([&] { message.read(in); }));
        }
    }
}

TEST(ReadBudgetHold, SharesOneBoundAcrossHoldsUntilTheyGo) {
    // Holds are bounded by max.request.size, here 100 bytes.
    vexa_test::ConfigKey limit("max.request.size", "100");
    const std::string refused = "too much";
    const std::uint64_t before = ReadBudget::held();
    // The total held is shared by the process, so a hold left over by another test would shift
    // every figure below.
    ASSERT_EQ(0u, before) << "a value of another test still holds its buffer";
    ReadBudget::Hold first(60, refused);
    EXPECT_EQ(before + 60, ReadBudget::held());
    // 60 + 41 exceeds 100, so the second hold throws the given text and adds nothing to the total.
    EXPECT_EQ(refused, failureOf([&] { ReadBudget::Hold second(41, refused); }));
    EXPECT_EQ(before + 60, ReadBudget::held());
    {
        ReadBudget::Hold second(40, refused);
        // Moving a hold transfers its bytes. The source keeps 0, and the total stays 100 without
        // counting the bytes twice.
        ReadBudget::Hold moved(std::move(second));
        EXPECT_EQ(0u, second.bytes());
        EXPECT_EQ(before + 100, ReadBudget::held());
    }
    // Leaving the block releases the 40 bytes held by moved.
    EXPECT_EQ(before + 60, ReadBudget::held());
    first.reset();
    EXPECT_EQ(before, ReadBudget::held());
    // With nothing held, a hold of the whole bound fits.
    EXPECT_NO_THROW(ReadBudget::Hold(100, refused));
}

TEST(ReadBudgetHold, SplitAndJoinMoveAShareWithoutChangingTheBound) {
    vexa_test::ConfigKey limit("max.request.size", "100");
    const std::string refused = "too much";
    ASSERT_EQ(0u, ReadBudget::held()) << "a value of another test still holds its buffer";
    ReadBudget::Hold whole(70, refused);
    // split moves 30 of the 70 bytes into a new hold. The total stays 70 throughout, so splitting
    // and joining never charge or release.
    ReadBudget::Hold part = whole.split(30);
    EXPECT_EQ(40u, whole.bytes());
    EXPECT_EQ(30u, part.bytes());
    EXPECT_EQ(70u, ReadBudget::held());
    // More than the hold has: it gives what it has.
    ReadBudget::Hold rest = whole.split(1000);
    EXPECT_EQ(0u, whole.bytes());
    EXPECT_EQ(40u, rest.bytes());
    // join takes over all 40 bytes of rest, leaving part with 70.
    part.join(std::move(rest));
    EXPECT_EQ(70u, part.bytes());
    EXPECT_EQ(70u, ReadBudget::held());
    // Resetting the one hold that now has all the bytes releases everything.
    part.reset();
    EXPECT_EQ(0u, ReadBudget::held());
}

TEST(ReadBudget, AWidenedBudgetLetsTheReadBuildMore) {
    // The task statuses case.
    const TinyItems& c = kCases[2];
    const std::string body = c.body();
    const std::uint64_t charge = chargeOf(c.read, body);
    // Opens the budget with half the charge and widens it by the remainder. For a charge of 1001
    // that is 500 plus 501, so the total equals the charge whether it is odd or even.
    ReadBudget::Scope budget(charge / 2);
    ReadBudget::widen(charge - charge / 2);
    std::istringstream in(body);
    EXPECT_NO_THROW(c.read(in));
    // The widened budget is used up exactly, as a single budget of the full charge would be.
    EXPECT_EQ(0u, ReadBudget::remaining());
}
