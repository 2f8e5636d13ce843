/*
 * Checks the Value family's constructors, binary codec, copying, printing and host-buffer release
 * against golden bytes written by hand. Each value is written after its name item, in network and
 * in native order, and is then read back. The reader must consume exactly those bytes and write
 * them out again unchanged. The BareCountRead fixture covers arrays sent as a bare count (presence
 * byte 0). It checks how a ReadBudget::Scope is charged for their zero-filled buffers, depending
 * on the memory.type key and on the buffer size. Failures are compared by their message text
 * through failureOf.
 */
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/ReadBudget.h"
#include "model/ValueByte.h"
#include "model/ValueByteArray.h"
#include "model/ValueDouble.h"
#include "model/ValueDoubleArray.h"
#include "model/ValueFloat.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"
#include "model/ValueIntArray.h"
#include "model/ValueLong.h"
#include "model/ValueLongArray.h"
#include "model/ValueString.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/model/WireBytes.h"
#include "tests/support/ConfigKey.h"

using namespace vexa_server;
using codec_test::failureOf;
using codec_test::written;
using wire::Bytes;
using wire::operator+;
using wire::text;

namespace {

using Reader = std::function<std::shared_ptr<Value>(std::istream&, bool)>;

// Wraps each type's static deserializeBinary in one Reader signature, so cases of different value
// types can share a table.
template <class V>
Reader readerOf() {
    // The lambda captures nothing, so the Reader is the same for every call, and only the stream
    // and the byte order vary.
    return [](std::istream& in, bool networkByteOrder) -> std::shared_ptr<Value> {
        return V::deserializeBinary(in, networkByteOrder);
    };
}

// The name item "v" that precedes every value: tag 11, a 4-byte length of 1, then the character.
// The network form puts the length in big-endian order.
const Bytes kNameNetwork = {11, 0, 0, 0, 1, 'v'};
// The native length bytes 1,0,0,0 make every native golden in this file assume a little-endian
// host.
const Bytes kNameNative = {11, 1, 0, 0, 0, 'v'};

// In network order, -2 is written as FF FF FF FE, and 1 as 00 00 00 01.
const int kInts[] = {1, -2};
// 258 is 0x0102, so the last two bytes of its network form are 1, 2, and the first two of its
// native form are 2, 1.
const std::int64_t kLongs[] = {258};
const float kFloats[] = {1.0f};
const double kDoubles[] = {-2.0};

// Captures what print() sends to std::cout by swapping in a string stream's buffer for the
// duration of the call.
std::string printed(Value& value) {
    std::ostringstream captured;
    std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
    value.print();
    // Puts the old buffer back before captured is destroyed, so std::cout never keeps a pointer to
    // a dead buffer.
    std::cout.rdbuf(old);
    return captured.str();
}

}  // namespace

TEST(Value, EveryKindHasGoldenBytesInBothOrdersAndReadsBack) {
    struct Case {
        const char* kind;
        std::function<std::shared_ptr<Value>()> make;
        Reader read;
        DataType dataType;
        // Payload bytes. For the string this counts a terminating zero: "abc" has size 4 and
        // length 3.
        std::uint32_t size;
        // Zero for scalars, the element count for arrays, and the character count for strings.
        int length;
        Bytes network;  // after the name item
        Bytes native;
    };
    // Scalars are a tag followed by the value. Arrays are a tag, a 4-byte count, a presence byte
    // of 1, then the elements; for example, the int array {1,-2} in network order is 7, 0 0 0 2,
    // 1, 0 0 0 1, FF FF FF FE. Strings have no presence byte: tag 11, a count, then the characters
    // without a terminator.
    const std::vector<Case> cases = {
        {"byte", [] { return std::make_shared<ValueByte>('A', "v"); }, readerOf<ValueByte>(), DATA_TYPE_BYTE, 1, 0,
         {1, 'A'}, {1, 'A'}},
        {"int", [] { return std::make_shared<ValueInt>(1, "v"); }, readerOf<ValueInt>(), DATA_TYPE_INT, 4, 0,
         {2, 0, 0, 0, 1}, {2, 1, 0, 0, 0}},
        {"long", [] { return std::make_shared<ValueLong>(std::int64_t(0x0102030405060708), "v"); },
         readerOf<ValueLong>(), DATA_TYPE_LONG, 8, 0, {3, 1, 2, 3, 4, 5, 6, 7, 8}, {3, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"float", [] { return std::make_shared<ValueFloat>(1.0f, "v"); }, readerOf<ValueFloat>(), DATA_TYPE_FLOAT,
         4, 0, {4, 0x3F, 0x80, 0, 0}, {4, 0, 0, 0x80, 0x3F}},
        {"double", [] { return std::make_shared<ValueDouble>(-2.0, "v"); }, readerOf<ValueDouble>(),
         DATA_TYPE_DOUBLE, 8, 0, {5, 0xC0, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"byte array", [] { return std::make_shared<ValueByteArray>("ab", 2, "v"); }, readerOf<ValueByteArray>(),
         DATA_TYPE_BYTE_ARRAY, 2, 2, {6, 0, 0, 0, 2, 1, 'a', 'b'}, {6, 2, 0, 0, 0, 1, 'a', 'b'}},
        {"int array", [] { return std::make_shared<ValueIntArray>(kInts, 2, "v"); }, readerOf<ValueIntArray>(),
         DATA_TYPE_INT_ARRAY, 8, 2, {7, 0, 0, 0, 2, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE},
         {7, 2, 0, 0, 0, 1, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"long array", [] { return std::make_shared<ValueLongArray>(kLongs, 1, "v"); }, readerOf<ValueLongArray>(),
         DATA_TYPE_LONG_ARRAY, 8, 1, {8, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2},
         {8, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0}},
        {"float array", [] { return std::make_shared<ValueFloatArray>(kFloats, 1, "v"); },
         readerOf<ValueFloatArray>(), DATA_TYPE_FLOAT_ARRAY, 4, 1, {9, 0, 0, 0, 1, 1, 0x3F, 0x80, 0, 0},
         {9, 1, 0, 0, 0, 1, 0, 0, 0x80, 0x3F}},
        {"double array", [] { return std::make_shared<ValueDoubleArray>(kDoubles, 1, "v"); },
         readerOf<ValueDoubleArray>(), DATA_TYPE_DOUBLE_ARRAY, 8, 1, {10, 0, 0, 0, 1, 1, 0xC0, 0, 0, 0, 0, 0, 0, 0},
         {10, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xC0}},
        {"string", [] { return std::make_shared<ValueString>("abc", "v"); }, readerOf<ValueString>(),
         DATA_TYPE_STRING, 4, 3, {11, 0, 0, 0, 3, 'a', 'b', 'c'}, {11, 3, 0, 0, 0, 'a', 'b', 'c'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::shared_ptr<Value> value = c.make();
        EXPECT_EQ(c.dataType, value->getDataType());
        EXPECT_EQ(c.size, value->getSize());
        EXPECT_EQ(c.length, value->getLength());
        for (bool networkByteOrder : {true, false}) {
            // Picks the name prefix that matches the byte order, so both halves of an expected
            // item use the same order.
            const Bytes expected =
                networkByteOrder ? kNameNetwork + c.network : kNameNative + c.native;
            EXPECT_EQ(expected, written(*value, networkByteOrder));

            std::istringstream in(text(expected));
            const std::shared_ptr<Value> back = c.read(in, networkByteOrder);
            // The stream position after the read must equal the item's length, which shows the
            // reader neither stops short nor reads into a following item.
            EXPECT_EQ(static_cast<std::streamoff>(expected.size()), static_cast<std::streamoff>(in.tellg()))
                << "reads exactly its own items";
            EXPECT_EQ("v", back->getName());
            EXPECT_EQ(c.dataType, back->getDataType());
            EXPECT_EQ(c.size, back->getSize());
            EXPECT_EQ(c.length, back->getLength());
            // Writing the value that was read back must give the same bytes, which completes the
            // round trip.
            EXPECT_EQ(expected, written(*back, networkByteOrder));
        }
    }
}

// For arrays, the length is checked first: a null pointer with length 0 or -1 reports the length,
// and only a positive length reaches the null check. For strings, null is reported first. Empty
// text, or text whose first byte is NUL, reports the string length, since the length counts up to
// the first zero byte.
TEST(Value, ConstructorsCheckLengthBeforePointerForArraysAndNullBeforeLengthForStrings) {
    const std::string length = "Failed initialize kernel parameter value. Incorrect array length";
    const std::string null = "Failed initialize kernel parameter value. Null data pointer";
    const std::string stringLength = "Failed initialize kernel parameter value. Incorrect string length";
    const struct {
        const char* what;
        std::function<void()> make;
        std::string failure;
    } cases[] = {
        {"null data, length 0", [] { ValueIntArray(static_cast<const int*>(nullptr), 0, "v"); }, length},
        {"null data, length -1", [] { ValueDoubleArray(static_cast<const double*>(nullptr), -1, "v"); }, length},
        {"null data, length 3", [] { ValueLongArray(static_cast<const std::int64_t*>(nullptr), 3, "v"); }, null},
        {"null bytes, length 3", [] { ValueByteArray(static_cast<const char*>(nullptr), 3, "v"); }, null},
        {"length constructor, 0", [] { ValueFloatArray(0, "v"); }, length},
        {"length constructor, negative", [] { ValueByteArray(-5, "v"); }, length},
        {"null text", [] { ValueString(static_cast<const char*>(nullptr), "v"); }, null},
        {"empty text", [] { ValueString("", "v"); }, stringLength},
        {"empty std::string", [] { ValueString(std::string(), "v"); }, stringLength},
        {"text starting with NUL", [] { ValueString(std::string("\0a", 2).c_str(), "v"); }, stringLength},
        {"std::string starting with NUL", [] { ValueString(std::string("\0a", 2), "v"); }, stringLength},
    };
    // failureOf returns the message of what the call threw, so each case is compared by its exact
    // text.
    for (const auto& c : cases) EXPECT_EQ(c.failure, failureOf(c.make)) << c.what;
}

TEST(Value, ArraysWhoseByteSizeWouldReachFourGibibytesAreRefused) {
    // getSize() is 32-bit: these would wrap to 0 instead of allocating.
    const std::string length = "Failed initialize kernel parameter value. Incorrect array length";
    const int ints[1] = {};
    // 2^30 ints times 4 bytes is 2^32, and 2^29 longs or doubles times 8 is also 2^32. Both the
    // length-only constructor and the data constructor must refuse these.
    EXPECT_EQ(length, failureOf([] { ValueIntArray(1 << 30, "v"); }));
    EXPECT_EQ(length, failureOf([&] { ValueIntArray(ints, 1 << 30, "v"); }));
    EXPECT_EQ(length, failureOf([] { ValueFloatArray(1 << 30, "v"); }));
    EXPECT_EQ(length, failureOf([] { ValueLongArray(1 << 29, "v"); }));
    EXPECT_EQ(length, failureOf([] { ValueDoubleArray(1 << 29, "v"); }));

    // The same from the wire: a bare count of 2^30 ints, refused before any
    // allocation.
    for (bool networkByteOrder : {true, false}) {
        // 0x40000000 is 2^30. The native form reverses its bytes.
        const Bytes count = networkByteOrder ? Bytes{0x40, 0, 0, 0} : Bytes{0, 0, 0, 0x40};
        // Tag 7, the count, and a presence byte of 0. No elements follow, so the refusal can only
        // come from the count itself.
        const Bytes bytes = (networkByteOrder ? kNameNetwork : kNameNative) + Bytes{7} + count + Bytes{0};
        std::istringstream in(text(bytes));
        EXPECT_EQ(length, failureOf([&] { ValueIntArray::deserializeBinary(in, networkByteOrder); }));
    }
}

// The length-only constructor zero-fills its buffer. It is still written as present data (presence
// byte 1, then 3 × 4 zero bytes) and not as a bare count.
TEST(Value, LengthConstructorGivesZerosAndWritesThemAsPresent) {
    ValueIntArray value(3, "v");
    const int* data = static_cast<const int*>(value.getData());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, data[i]);
    const Bytes expected = kNameNetwork + Bytes{7, 0, 0, 0, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(expected, written(value, true));
}

TEST(Value, DataConstructorCopiesTheCallersArray) {
    int source[] = {4, 5};
    ValueIntArray value(source, 2, "v");
    source[0] = 99;
    // The value holds its own buffer, so changing source[0] afterwards leaves element 0 at 4.
    EXPECT_NE(static_cast<void*>(source), value.getData());
    EXPECT_EQ(4, static_cast<const int*>(value.getData())[0]);
}

class BareCountRead : public ::testing::Test {
protected:
    // An int array item of count elements sent as a bare count (presence byte 0).
    static std::string bare(int count) {
        // Shifting the unsigned copy gives the four big-endian count bytes of the count. For
        // example, 16384 gives 0, 0, 0x40, 0.
        const auto n = static_cast<unsigned>(count);
        return text(kNameNetwork + Bytes{7, static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                         static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n), 0});
    }
    // What the value object itself costs the budget.
    static constexpr std::uint64_t kObject = ReadBudget::sharedObject<ValueIntArray>();
    // Ints in the smallest zero-filled buffer that is mapped instead of taken from the heap.
    static constexpr int kMappedInts = 16384;
};

// With memory.type "0", a buffer below kMappedInts ints comes from the heap and is charged. At
// kMappedInts it is mapped and costs only the value object. With "1" (pinned), every size is
// charged.
TEST_F(BareCountRead, OnlyAnUntouchedMappingIsLeftOutOfTheBudget) {
    // A zero-filled buffer that is resident once made - taken from the heap,
    // which clears it, or page-locked - costs the budget its block as a
    // buffer of bytes that arrived would; a mapping nobody has written costs
    // only the value object.
    const struct {
        const char* what;
        const char* memoryType;
        int count;
        bool resident;
    } cases[] = {
        {"a few elements", "0", 4, true},
        {"just below a mapping", "0", kMappedInts - 1, true},
        {"a mapping", "0", kMappedInts, false},
        {"pinned, a few elements", "1", 4, true},
        {"pinned, the size of a mapping", "1", kMappedInts, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets memory.type to the case's value before the read, so the allocation path follows it.
        vexa_test::ConfigKey memoryType("memory.type", c.memoryType);
        const std::uint64_t bytes = static_cast<std::uint64_t>(c.count) * sizeof(int);
        // For example, 4 ints cost kObject + heapBlock(16), while an untouched mapping costs
        // kObject alone.
        const std::uint64_t cost = kObject + (c.resident ? ReadBudget::heapBlock(bytes) : 0);
        {
            // A budget of 2^30 refuses nothing here, so the charge can be measured as what the
            // read took from it.
            const std::uint64_t ample = std::uint64_t(1) << 30;
            ReadBudget::Scope budget(ample);
            std::istringstream in(bare(c.count));
            const auto value = ValueIntArray::deserializeBinary(in, true);
            EXPECT_EQ(cost, ample - ReadBudget::remaining());
            EXPECT_EQ(c.count, value->getLength());
            const int* data = static_cast<const int*>(value->getData());
            EXPECT_EQ(0, data[0]);
            EXPECT_EQ(0, data[c.count - 1]);
            // Either way the value's keeper takes a share for it once admitted.
            EXPECT_EQ(bytes, value->zeroFilledSize());
        }
        // A mapping is not charged, so a budget one byte short would not refuse it. Only resident
        // cases test refusal.
        if (!c.resident) continue;
        // A resident buffer that does not fit is refused before it is made.
        ReadBudget::Scope budget(cost - 1);
        std::istringstream in(bare(c.count));
        EXPECT_EQ("Failed binary deserialize. Message needs more memory than max.request.size allows",
                  failureOf([&] { ValueIntArray::deserializeBinary(in, true); }));
    }
}

// kSize is 4 × 16384 × 4 = 262144 bytes. Mappings are not paid for by the budget, yet the reads
// under one Scope must together stay within its size. One array of 65536 ints fits exactly, and so
// do two of 32768. One extra int in the last array is refused.
TEST_F(BareCountRead, BuffersOfOneReadStayWithinTheSizeOfItsBudget) {
    // Mappings, which the budget itself does not pay for.
    const std::string refused = "Failed deserialize kernel parameter value. Array length exceeds the request size";
    constexpr std::uint64_t kSize = 4 * kMappedInts * sizeof(int);
    const struct {
        std::vector<int> counts;
        std::string expected;
    } cases[] = {
        {{4 * kMappedInts}, "read"},
        {{4 * kMappedInts + 1}, refused},
        {{2 * kMappedInts, 2 * kMappedInts}, "read"},
        {{2 * kMappedInts, 2 * kMappedInts + 1}, refused},
    };
    for (const auto& c : cases) {
        // Each case opens a new Scope, so buffers from earlier cases count against nothing.
        ReadBudget::Scope budget(kSize);
        std::string outcome = "read";
        for (int count : c.counts) {
            std::istringstream in(bare(count));
            const std::string failure = failureOf([&] { ValueIntArray::deserializeBinary(in, true); });
            // Keeps the failure of any array in the case, so a case counts as read only if every
            // array was read.
            if (failure != "no failure") outcome = failure;
        }
        EXPECT_EQ(c.expected, outcome) << c.counts.size() << " arrays, the last of " << c.counts.back();
    }
}

TEST_F(BareCountRead, DataSentWithTheItemIsChargedAsItsBufferOnly) {
    // A count of 1, a presence byte of 1, then the int 9 in big-endian order.
    const std::string one = text(kNameNetwork + Bytes{7, 0, 0, 0, 1, 1, 0, 0, 0, 9});
    // The arriving data is charged at heapBlock(sizeof(int) + 1). With exactly this budget, the
    // read leaves nothing remaining.
    const std::uint64_t cost = kObject + ReadBudget::heapBlock(sizeof(int) + 1);
    {
        ReadBudget::Scope budget(cost);
        std::istringstream in(one);
        const auto value = ValueIntArray::deserializeBinary(in, true);
        EXPECT_EQ(9, static_cast<const int*>(value->getData())[0]);
        // The buffer holds bytes that arrived, so it is not a zero-filled buffer and reports 0.
        EXPECT_EQ(0u, value->zeroFilledSize());
        EXPECT_EQ(0u, ReadBudget::remaining());
    }
    ReadBudget::Scope budget(cost - 1);
    std::istringstream in(one);
    EXPECT_EQ("Failed binary deserialize. Message needs more memory than max.request.size allows",
              failureOf([&] { ValueIntArray::deserializeBinary(in, true); }));
}

// Each 80-byte read would fit the limit of 100, but two together would not. held() stays 0 because
// reading alone reserves no share of the bound.
TEST_F(BareCountRead, ReadingTakesNoShareOfTheBoundUntilTheValuesAreAdmitted) {
    vexa_test::ConfigKey limit("max.request.size", "100");
    ASSERT_EQ(0u, ReadBudget::held());
    const auto read = [&] {
        ReadBudget::Scope budget(1000);
        std::istringstream in(bare(20));  // 80 bytes
        return ValueIntArray::deserializeBinary(in, true);
    };
    auto first = read();
    auto second = read();
    EXPECT_EQ(0u, ReadBudget::held());
    EXPECT_EQ(80u, first->zeroFilledSize());
    // Freeing the host buffer drops its zero-filled size to 0, while the other value keeps its 80.
    first->freeHostMemory();
    EXPECT_EQ(0u, first->zeroFilledSize());
    EXPECT_EQ(80u, second->zeroFilledSize());
}

// /proc/self/statm: resident pages, in bytes.
static std::uint64_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(BareCountRead, ZeroFilledBufferCostsNoResidentMemoryUntilWritten) {
    constexpr int kBytes = 64 << 20;
    // Tag 6, count 0x04000000 (64 MiB), and presence byte 0, so no bytes follow.
    const std::string bare = text(kNameNetwork + Bytes{6, 0x04, 0, 0, 0, 0});  // 64 MiB of bytes
    // The budget is twice the buffer size, so the read is not refused and the test measures only
    // residency.
    ReadBudget::Scope budget(2 * kBytes);
    std::istringstream in(bare);
    const std::uint64_t before = residentBytes();
    const auto value = ValueByteArray::deserializeBinary(in, true);
    ASSERT_EQ(kBytes, value->getLength());
    const char* data = static_cast<const char*>(value->getData());
    EXPECT_EQ(0, data[0]);
    EXPECT_EQ(0, data[kBytes - 1]);
    // Reading the first and last bytes touches a few pages, so resident growth must stay well
    // under an eighth of 64 MiB.
    EXPECT_LT(residentBytes() - before, std::uint64_t(kBytes) / 8);
}

// The empty string reuses the constructor's message. The cut-short array announces two ints but
// carries one. The case without a name starts with a byte item where the name's string item is
// due.
TEST(Value, ReadFailuresCarryTheirTexts) {
    const struct {
        const char* what;
        Bytes bytes;
        Reader read;
        std::string failure;
    } cases[] = {
        {"empty string item", kNameNetwork + Bytes{11, 0, 0, 0, 0}, readerOf<ValueString>(),
         "Failed initialize kernel parameter value. Incorrect string length"},
        {"int where a long is due", kNameNetwork + Bytes{2, 0, 0, 0, 1}, readerOf<ValueLong>(),
         "Failed int64_t value binary deserialize. Incorrect data type"},
        {"array count 0", kNameNetwork + Bytes{10, 0, 0, 0, 0, 1}, readerOf<ValueDoubleArray>(),
         "Failed double array value binary deserialize. Incorrect array length"},
        {"array cut short", kNameNetwork + Bytes{7, 0, 0, 0, 2, 1, 0, 0, 0, 1}, readerOf<ValueIntArray>(),
         "Failed int32_t array value binary deserialize. Unexpected exception"},
        {"missing name", Bytes{1, 'A'}, readerOf<ValueByte>(),
         "Failed string value binary deserialize. Incorrect data type"},
    };
    for (const auto& c : cases) {
        std::istringstream in(text(c.bytes));
        // Every case reads in network order, matching the kNameNetwork prefix.
        EXPECT_EQ(c.failure, failureOf([&] { c.read(in, true); })) << c.what;
    }
}

TEST(Value, StringEndsAtItsFirstZeroByteAsItsWrittenFormDoes) {
    // The text "ab\0c" is cut at its zero byte: length 2, and size 3 with the terminator. Only 'a'
    // and 'b' are written.
    ValueString value(std::string("ab\0c", 4), "v");
    EXPECT_EQ(2, value.getLength());
    EXPECT_EQ(3u, value.getSize());
    const Bytes expected = kNameNetwork + Bytes{11, 0, 0, 0, 2, 'a', 'b'};
    EXPECT_EQ(expected, written(value, true));
    std::istringstream in(text(expected));
    const auto back = ValueString::deserializeBinary(in, true);
    EXPECT_EQ(value.getLength(), back->getLength());
    EXPECT_EQ(expected, written(*back, true));
}

TEST(Value, CopiesAreDeepAndKeepNameAndContent) {
    const std::vector<std::shared_ptr<Value>> originals = {
        std::make_shared<ValueByteArray>("xyz", 3, "b"),     std::make_shared<ValueIntArray>(kInts, 2, "i"),
        std::make_shared<ValueLongArray>(kLongs, 1, "l"),    std::make_shared<ValueFloatArray>(kFloats, 1, "f"),
        std::make_shared<ValueDoubleArray>(kDoubles, 1, "d"), std::make_shared<ValueString>("text", "s"),
    };
    for (const auto& original : originals) {
        SCOPED_TRACE(original->getName());
        const Bytes before = written(*original, true);
        const std::shared_ptr<Value> copy = original->getCopy();
        EXPECT_EQ(original->getName(), copy->getName());
        EXPECT_EQ(original->getDataType(), copy->getDataType());
        EXPECT_EQ(before, written(*copy, true));
        ASSERT_NE(original->getData(), copy->getData());
        // The memset covers the copy's whole size, so any buffer shared with the original would
        // show up in its written bytes.
        std::memset(copy->getData(), 0x7F, copy->getSize());
        EXPECT_EQ(before, written(*original, true));
    }
}

// A scalar's data pointer is the address of its own number, and its device data and pointer-array
// views return that same address.
TEST(Value, ScalarsKeepTheirNumberInTheObject) {
    ValueDouble value(2.5, "d");
    EXPECT_EQ(0, value.getLength());
    EXPECT_EQ(static_cast<void*>(&value.getValue()), value.getData());
    EXPECT_EQ(value.getData(), value.getDeviceData());
    EXPECT_EQ(value.getData(), value.getDataAsPointerArray());
    // Writing through getValue() changes what the copy takes, so the copy reads 4.0 and not 2.5.
    value.getValue() = 4.0;
    const auto copy = value.getCopy();
    EXPECT_EQ(4.0, *static_cast<double*>(copy->getData()));
    EXPECT_EQ("d", copy->getName());
    EXPECT_NE(value.getData(), copy->getData());
}

// Scalars print "value: X" and a newline. Arrays print each element followed by a space. A string
// prints nothing.
TEST(Value, PrintWritesTheContent) {
    const std::int64_t longs[] = {1, 2};
    const struct {
        std::shared_ptr<Value> value;
        std::string output;
    } cases[] = {
        {std::make_shared<ValueByte>('A', "v"), "value: A\n"},
        {std::make_shared<ValueInt>(-3, "v"), "value: -3\n"},
        {std::make_shared<ValueLong>(std::int64_t(1) << 40, "v"), "value: 1099511627776\n"},
        {std::make_shared<ValueFloat>(0.5f, "v"), "value: 0.5\n"},
        {std::make_shared<ValueDouble>(1.25, "v"), "value: 1.25\n"},
        {std::make_shared<ValueByteArray>("ab", 2, "v"), "value: a b \n"},
        {std::make_shared<ValueIntArray>(kInts, 2, "v"), "value: 1 -2 \n"},
        {std::make_shared<ValueLongArray>(longs, 2, "v"), "value: 1 2 \n"},
        {std::make_shared<ValueDoubleArray>(kDoubles, 1, "v"), "value: -2 \n"},
        {std::make_shared<ValueString>("abc", "v"), ""},
    };
    // The data type name labels any mismatch, since every case uses the same value name.
    for (const auto& c : cases) EXPECT_EQ(c.output, printed(*c.value)) << dataTypeToString(c.value->getDataType());
}

// After release, getData() is null. The array is written as a bare count of 2 with presence byte
// 0, and the string with length 0. print() lists no elements, and getCopy() fails with the
// null-pointer message.
TEST(Value, ReleasedHostBufferIsNeverRead) {
    ValueIntArray array(kInts, 2, "v");
    ValueString text("abc", "v");
    array.freeHostMemory();
    text.freeHostMemory();
    array.freeHostMemory();  // none left: no error
    EXPECT_EQ(nullptr, array.getData());

    const Bytes bareCount = kNameNetwork + Bytes{7, 0, 0, 0, 2, 0};
    EXPECT_EQ(bareCount, written(array, true));
    const Bytes emptyText = kNameNetwork + Bytes{11, 0, 0, 0, 0};
    EXPECT_EQ(emptyText, written(text, true));
    EXPECT_EQ("value: \n", printed(array));
    EXPECT_EQ("Failed initialize kernel parameter value. Null data pointer", failureOf([&] { array.getCopy(); }));
    EXPECT_EQ("Failed initialize kernel parameter value. Null data pointer", failureOf([&] { text.getCopy(); }));
}
