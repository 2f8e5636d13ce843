// The client build of model/: what it does differently from the server's.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/EntityType.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/ModuleList.h"
#include "model/Response.h"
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
#include "tests/client/ClientTestUtil.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/model/EmptyElementChecks.h"
#include "tests/model/WireBytes.h"

namespace {

using codec_test::bytesOf;
using clienttest::failureOf;

using wire::operator+;

// One array class seen through the base: its tag, element size and makers.
struct ArrayKind {
    // Printed by SCOPED_TRACE, so a failure inside the loops names the array class being checked.
    const char* name;
    // The one-byte type tag that the expected wire form puts right after the value's name string.
    unsigned char tag;
    // Bytes per element; a length-only array must report getSize as length times this, e.g. 5 × 4
    // = 20 for ValueIntArray.
    std::uint32_t elementSize;
    // Builds an array from a length and a name alone, with no element data.
    std::function<std::shared_ptr<vexa::Value>(int, const std::string&)> lengthOnly;
    // Reads one value of this class back from a stream; the flag selects network byte order when
    // true.
    std::function<std::shared_ptr<vexa::Value>(std::istream&, bool)> read;
    // The data constructor with a null pointer.
    std::function<void(int)> fromNull;
};

// Binds one concrete array class V into an ArrayKind, so each test can loop over all five classes
// through the Value base. fromNull builds and discards a temporary, so only whether it throws, and
// with what message, matters.
template <class V>
ArrayKind arrayKind(const char* name, unsigned char tag, std::uint32_t elementSize) {
    return {name,
            tag,
            elementSize,
            [](int length, const std::string& valueName) { return std::make_shared<V>(length, valueName); },
            [](std::istream& in, bool order) { return V::deserializeBinary(in, order); },
            [](int length) { V(nullptr, length, "x"); }};
}

// Built once on first call and shared by every test. The tags 6 to 10 and the sizes 1, 4, 8, 4, 8
// are what the wire and size checks below compare against.
const std::vector<ArrayKind>& arrayKinds() {
    static const std::vector<ArrayKind> kinds = {
        arrayKind<vexa::ValueByteArray>("ValueByteArray", 6, 1),
        arrayKind<vexa::ValueIntArray>("ValueIntArray", 7, 4),
        arrayKind<vexa::ValueLongArray>("ValueLongArray", 8, 8),
        arrayKind<vexa::ValueFloatArray>("ValueFloatArray", 9, 4),
        arrayKind<vexa::ValueDoubleArray>("ValueDoubleArray", 10, 8),
    };
    return kinds;
}

// For each class and both byte orders, a length-only array must report its length and full size
// yet hold no data. It must serialize as name, tag, the count in four bytes and a trailing zero
// byte, and read back the same way.
TEST(ClientValue, LengthOnlyArrayHasNoDataAndTravelsAsItsCount) {
    for (const bool order : {false, true}) {
        for (const auto& kind : arrayKinds()) {
            SCOPED_TRACE(kind.name);
            auto value = kind.lengthOnly(5, "out");
            EXPECT_EQ(5, value->getLength());
            // Size counts the elements the array would hold even with no data, e.g. 5 × 8 = 40 for
            // ValueLongArray.
            EXPECT_EQ(5 * kind.elementSize, value->getSize());
            EXPECT_EQ(nullptr, value->getData());
            const wire::Bytes expected = wire::str("out", order) + wire::Bytes{kind.tag} + wire::raw(5, 4, order) +
                                         wire::Bytes{0};
            EXPECT_EQ(wire::text(expected), bytesOf(*value, order));

            // Reading the expected bytes back must restore the length and the name and still leave
            // the data null.
            std::istringstream in(wire::text(expected));
            auto read = kind.read(in, order);
            EXPECT_EQ(5, read->getLength());
            EXPECT_EQ(nullptr, read->getData());
            EXPECT_EQ("out", read->getName());
        }
    }
}

// getCopy of a length-only array must keep its length and name and still carry no data.
TEST(ClientValue, CopyOfLengthOnlyArrayIsLengthOnly) {
    for (const auto& kind : arrayKinds()) {
        SCOPED_TRACE(kind.name);
        auto copy = kind.lengthOnly(3, "result")->getCopy();
        EXPECT_EQ(3, copy->getLength());
        EXPECT_EQ("result", copy->getName());
        EXPECT_EQ(nullptr, copy->getData());
    }
}

// The order of checks matters: length 0 with a null pointer must report the length, not the null,
// and only a valid length 3 reaches the null-pointer check. Zero and negative lengths fail the
// same way for the length-only constructor.
TEST(ClientValue, ConstructorsRefuseBadLengthBeforeNullData) {
    const std::string lengthText = "Failed initialize kernel parameter value. Incorrect array length";
    const std::string nullText = "Failed initialize kernel parameter value. Null data pointer";
    for (const auto& kind : arrayKinds()) {
        SCOPED_TRACE(kind.name);
        EXPECT_EQ(lengthText, failureOf([&] { kind.fromNull(0); }));
        EXPECT_EQ(nullText, failureOf([&] { kind.fromNull(3); }));
        EXPECT_EQ(lengthText, failureOf([&] { kind.lengthOnly(0, "x"); }));
        EXPECT_EQ(lengthText, failureOf([&] { kind.lengthOnly(-1, "x"); }));
    }
}

// The constructor takes its own copy of source, so changing source afterwards leaves the value at
// 1. getCopy gets a separate buffer, so writing 42 into the value later leaves the copy at 2.
TEST(ClientValue, ArrayOwnsItsElements) {
    int source[] = {1, 2, 3};
    vexa::ValueIntArray value(source, 3, "v");
    source[0] = 99;
    auto copy = value.getCopy();
    static_cast<int*>(value.getData())[1] = 42;
    EXPECT_EQ(1, static_cast<int*>(value.getData())[0]);
    EXPECT_EQ(2, static_cast<int*>(copy->getData())[1]);
    EXPECT_NE(value.getData(), copy->getData());
}

TEST(ClientValue, ScalarsKeepTheirNumberAndSize) {
    vexa::ValueByte byte('A', "b");
    // ValueByte 'A' serializes as its name followed by the single byte 65.
    EXPECT_EQ(wire::text(wire::str("b", true) + wire::ch(65)), bytesOf(byte, true));
    struct Case {
        std::shared_ptr<vexa::Value> value;
        std::uint32_t size;
    };
    // One edge value per scalar type (0x7f, -1, 2^62, 1e30 and negative zero), each paired with
    // the byte size its type must report.
    const Case cases[] = {
        {std::make_shared<vexa::ValueByte>('\x7f', "b"), 1},   {std::make_shared<vexa::ValueInt>(-1, "i"), 4},
        {std::make_shared<vexa::ValueLong>(1LL << 62, "l"), 8}, {std::make_shared<vexa::ValueFloat>(1e30f, "f"), 4},
        {std::make_shared<vexa::ValueDouble>(-0.0, "d"), 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value->getName());
        EXPECT_EQ(c.size, c.value->getSize());
        // Scalars report length 0 and no pointer array, unlike the arrays above.
        EXPECT_EQ(0, c.value->getLength());
        EXPECT_EQ(nullptr, c.value->getDataAsPointerArray());
        auto copy = c.value->getCopy();
        // memcmp compares raw bytes, so -0.0 must copy with its sign bit kept; comparing as
        // doubles would let +0.0 pass as equal.
        EXPECT_EQ(0, std::memcmp(c.value->getData(), copy->getData(), c.size));
        EXPECT_EQ(c.value->getName(), copy->getName());
    }
}

// Lookup fails on an empty result. Of two results with the same name, the first one added is
// returned. Names must match exactly, so a different case or a trailing space also fails.
TEST(ClientJobResult, GetTaskResultFindsTheFirstExactName) {
    vexa::JobResult result("job", "uuid");
    EXPECT_EQ("Failed to find task result by name", failureOf([&] { result.getTaskResult("first"); }));
    auto first = std::make_shared<vexa::TaskResult>("first", "a");
    auto second = std::make_shared<vexa::TaskResult>("first", "b");
    result.addTaskResult(first);
    result.addTaskResult(second);
    EXPECT_EQ(first, result.getTaskResult("first"));
    EXPECT_EQ("Failed to find task result by name", failureOf([&] { result.getTaskResult("First"); }));
    EXPECT_EQ("Failed to find task result by name", failureOf([&] { result.getTaskResult("first "); }));
}

// Only statuses 0 and 1 count as unfinished; every other tested number, including -1 and 7, counts
// as finished.
TEST(ClientJobStatus, FinishedForEveryStatusButQueuedAndRunning) {
    const struct {
        int status;
        bool finished;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {-1, true}, {7, true}};
    for (const auto& c : cases) {
        vexa::JobStatus status("job", "uuid");
        status.setExecutionStatus(c.status);
        EXPECT_EQ(c.finished, status.isJobFinished()) << c.status;
    }
}

// Each type byte, known or not, must fail with its own number in the message. The stream is a zero
// status byte, an empty error string and the type byte. -1 travels as byte 255, yet the message
// must still say -1.
TEST(ClientResponse, EntityTypesWithoutClientClassFailClearly) {
    const int types[] = {vexa::ENTITY_JOB_STATUS_LIST, vexa::ENTITY_TASK_GROUP_RESULT_LIST,
                         vexa::ENTITY_ENGINE_SYSTEM_INFO, 13, 127, -1};
    for (const int type : types) {
        const auto typeByte = static_cast<unsigned char>(type);
        std::istringstream in(wire::text(wire::ch(0) + wire::str("", true) + wire::ch(typeByte)));
        EXPECT_EQ("Failed deserialize response. Unsupported entity type " + std::to_string(type),
                  failureOf([&] { vexa::Response::deserializeBinary(in, true); }));
    }
}

// Runs the shared empty-element checks over the four client container types.
TEST(ClientContainers, EmptyElementsAreRefusedWithAnException) {
    empty_element::expectRefused<vexa::Kernel, vexa::KernelList, vexa::ModuleList, vexa::Module>();
}

// Status byte 1 reads back as getStatus true and the error text comes through. A type byte of 0
// leaves no entity; this case uses machine byte order.
TEST(ClientResponse, EnvelopeWithoutEntityReadsAsNone) {
    std::istringstream in(wire::text(wire::ch(1) + wire::str("boom", false) + wire::ch(0)));
    auto response = vexa::Response::deserializeBinary(in, false);
    EXPECT_TRUE(response->getStatus());
    EXPECT_EQ("boom", response->getError());
    EXPECT_EQ(nullptr, response->getEntity());
}

}  // namespace
