/*
 * Tests how Value types use the GPU backend, run against a HostGpuBackend that counts calls,
 * tracks pinned and device blocks and can be told to fail a kind of call. The ValueGpu fixture
 * installs that backend as current and sets memory.type before each test, then removes both
 * afterwards. The tests cover when buffers are pinned, device allocation and copies, and the exact
 * GpuException text on failure. They also check that failed releases leave pointers in place, that
 * destructors log rather than throw, and when an array read through BinaryParser keeps the
 * parser's buffer.
 */
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "gpu/HostGpuBackend.h"
#include "model/BinaryParser.h"
#include "model/Config.h"
#include "model/GpuException.h"
#include "model/ValueDouble.h"
#include "model/ValueIntArray.h"
#include "model/ValueString.h"

using namespace vexa_server;

namespace {

// Records each log message as its priority number and its text, so a test can compare exact lines.
class CapturingChannel : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        lines.push_back(std::to_string(message.getPriority()) + " " + message.getText());
    }
    std::vector<std::string> lines;
};

// Values on an emulated GPU; memory.type as each test sets it.
class ValueGpu : public ::testing::Test {
protected:
    // The backend and memory.type are both set before any Value is built, so every value in a test
    // sees them. Type 0 means ordinary host memory, as OrdinaryMemoryMakesNoGpuCall shows.
    void SetUp() override {
        GpuBackend::setCurrent(_gpu);
        Config::fallback().setInt("memory.type", 0);
    }
    // Clears the key and the current backend so the next test, fixture or not, starts with
    // neither.
    void TearDown() override {
        Config::fallback().remove("memory.type");
        GpuBackend::setCurrent(nullptr);
    }

    static const int kInts[3];

    // Each test gets a fresh backend, so its call and block counts start from zero.
    std::shared_ptr<HostGpuBackend> _gpu = std::make_shared<HostGpuBackend>();
};

const int ValueGpu::kInts[3] = {7, 8, 9};

// Runs f and returns the message of the GpuException it throws, also expecting code() to be 0.
// GpuException is caught first because it is also a Poco::Exception. Any other exception, or none
// at all, gives a marker text that cannot equal an expected message.
template <class F>
std::string gpuFailureOf(F&& f) {
    try {
        f();
    } catch (const GpuException& e) {
        EXPECT_EQ(0, e.code());
        return e.message();
    } catch (const Poco::Exception& e) {
        return "not a GpuException: " + e.message();
    }
    return "no failure";
}

// Like gpuFailureOf but accepts any Poco::Exception, for checks that fail before the backend is
// called.
template <class F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const Poco::Exception& e) {
        return e.message();
    }
    return "no failure";
}

}  // namespace

TEST_F(ValueGpu, OrdinaryMemoryMakesNoGpuCall) {
    {
        ValueIntArray value(kInts, 3, "v");
        ValueString text("abc", "t");
        EXPECT_FALSE(value.isPinned());
        value.getCopy();
    }
    // Loops over every Operation index below OPERATION_COUNT. With memory.type 0, no construction,
    // copy or destruction may reach the backend.
    for (int op = 0; op < HostGpuBackend::OPERATION_COUNT; ++op) {
        EXPECT_EQ(0, _gpu->calls(static_cast<HostGpuBackend::Operation>(op))) << op;
    }
}

TEST_F(ValueGpu, NonzeroMemoryTypePinsArrayAndStringBuffers) {
    // Any nonzero memory.type pins buffers. The array and the string each take one pinned block
    // and the double takes none, which gives the count of 2.
    Config::fallback().setInt("memory.type", 1);
    {
        ValueIntArray value(kInts, 3, "v");
        ValueString text("abc", "t");
        ValueDouble scalar(1.0, "d");
        EXPECT_TRUE(value.isPinned());
        EXPECT_EQ(2u, _gpu->pinnedBlocks()) << "scalars keep no buffer";
        EXPECT_EQ(0, std::memcmp(kInts, value.getData(), sizeof kInts));
        EXPECT_STREQ("abc", static_cast<const char*>(text.getData()));

        // A copy follows the configuration of its own time.
        Config::fallback().setInt("memory.type", 0);
        const auto copy = value.getCopy();
        // The copy is made after memory.type went back to 0, so it uses ordinary memory and the
        // pinned count stays at 2.
        EXPECT_EQ(2u, _gpu->pinnedBlocks());
        EXPECT_EQ(0, std::memcmp(kInts, copy->getData(), sizeof kInts));
    }
    // Leaving the scope frees both pinned blocks. The copy's buffer was never pinned, so
    // FREE_PINNED runs exactly twice.
    EXPECT_EQ(0u, _gpu->pinnedBlocks());
    EXPECT_EQ(2, _gpu->calls(HostGpuBackend::FREE_PINNED));
}

TEST_F(ValueGpu, DataRoundTripsThroughDeviceMemory) {
    // The sync and async paths get the same checks. Each pass allocates and frees one device
    // block, which gives two FREE_DEVICE calls in total.
    for (bool async : {false, true}) {
        ValueIntArray value(kInts, 3, "v");
        value.allocateDeviceMemory();
        ASSERT_NE(nullptr, value.getDeviceData());
        // The pointer-array form points at a slot that holds the device pointer itself.
        EXPECT_EQ(value.getDeviceData(), *static_cast<void**>(value.getDataAsPointerArray()));
        GpuBackend::Stream stream = nullptr;
        if (async) {
            value.copyToDeviceAsync(stream);
        } else {
            value.copyToDevice();
        }
        // The host backend's device pointer is readable host memory, so memcmp can check what was
        // copied.
        EXPECT_EQ(0, std::memcmp(kInts, value.getDeviceData(), sizeof kInts));
        // The host data is zeroed first, so only the copy back can restore it.
        std::memset(value.getData(), 0, sizeof kInts);
        if (async) {
            value.copyToHostAsync(stream);
        } else {
            value.copyToHost();
        }
        EXPECT_EQ(0, std::memcmp(kInts, value.getData(), sizeof kInts));
        value.freeDeviceMemory();
        EXPECT_EQ(nullptr, value.getDeviceData());
        value.freeDeviceMemory();  // none left: no error
    }
    EXPECT_EQ(0u, _gpu->deviceBlocks());
    EXPECT_EQ(2, _gpu->calls(HostGpuBackend::FREE_DEVICE));
}

TEST_F(ValueGpu, FailedGpuCallsThrowGpuExceptionWithTheComposedText) {
    Config::fallback().setInt("memory.type", 1);
    // Each case names the operation to fail, the code to inject, the call that should hit it and
    // the full expected message. The text after the code comes from the backend's error string for
    // that code.
    const struct {
        HostGpuBackend::Operation fail;
        int code;
        std::function<void(ValueIntArray&)> action;
        std::string text;
    } cases[] = {
        {HostGpuBackend::ALLOCATE_DEVICE, 2, [](ValueIntArray& v) { v.allocateDeviceMemory(); },
         "Failed allocate parameter value device memory. Cuda error code: 2 Cuda error message: out of memory"},
        {HostGpuBackend::COPY, 1, [](ValueIntArray& v) { v.copyToDevice(); },
         "Failed copy parameter value data to device memory. Cuda error code: 1 Cuda error message: invalid argument"},
        {HostGpuBackend::COPY, 700, [](ValueIntArray& v) { v.copyToHost(); },
         "Failed copy parameter value device data to host memory. Cuda error code: 700 Cuda error message: an "
         "illegal memory access was encountered"},
        {HostGpuBackend::COPY_ASYNC, 1,
         [](ValueIntArray& v) {
             GpuBackend::Stream s = nullptr;
             v.copyToDeviceAsync(s);
         },
         "Failed copy parameter value data to device memory. Cuda error code: 1 Cuda error message: invalid argument"},
        {HostGpuBackend::COPY_ASYNC, 999,
         [](ValueIntArray& v) {
             GpuBackend::Stream s = nullptr;
             v.copyToHostAsync(s);
         },
         "Failed async copy parameter value device data to host memory. Cuda error code: 999 Cuda error message: "
         "unknown error"},
        {HostGpuBackend::FREE_DEVICE, 700, [](ValueIntArray& v) { v.freeDeviceMemory(); },
         "Failed free parameter value device memory. Cuda error code: 700 Cuda error message: an illegal memory "
         "access was encountered"},
        {HostGpuBackend::FREE_PINNED, 4, [](ValueIntArray& v) { v.freeHostMemory(); },
         "Failed free parameter value pinned host memory Cuda error code: 4 Cuda error message: driver shutting "
         "down"},
    };
    for (const auto& c : cases) {
        ValueIntArray value(kInts, 3, "v");
        // Every case except the allocation failure needs device memory first, so the failing call
        // has something to act on.
        if (c.fail != HostGpuBackend::ALLOCATE_DEVICE) value.allocateDeviceMemory();
        void* const host = value.getData();
        void* const device = value.getDeviceData();
        // Only the next call of that kind fails; later calls, such as the releases in the
        // destructor, succeed.
        _gpu->failNext(c.fail, c.code);
        EXPECT_EQ(c.text, gpuFailureOf([&] { c.action(value); }));
        // A failed call changes neither pointer, so a release can be retried.
        EXPECT_EQ(host, value.getData()) << c.text;
        EXPECT_EQ(device, value.getDeviceData()) << c.text;
    }
    // Each value is destroyed at the end of its pass with no failure pending, so all its blocks
    // are freed.
    EXPECT_EQ(0u, _gpu->deviceBlocks());
    EXPECT_EQ(0u, _gpu->pinnedBlocks());
}

// Allocating again replaces a buffer instead of leaking it, in either kind
// of host memory (a heap leak shows under the leak checker), and may copy
// from the very buffer it replaces.
TEST_F(ValueGpu, AllocatingAgainReplacesTheBuffersItHeld) {
    for (int memoryType : {0, 1}) {
        SCOPED_TRACE(memoryType);
        Config::fallback().setInt("memory.type", memoryType);
        const std::size_t pinnedBefore = _gpu->pinnedBlocks();
        ValueIntArray value(kInts, 3, "v");
        // The value's own buffer is passed as the source, so allocateHostMemory must copy from it
        // before releasing it.
        value.allocateHostMemory(static_cast<const char*>(value.getData()));
        EXPECT_EQ(0, std::memcmp(kInts, value.getData(), sizeof kInts));
        // With a null source, the test expects the new buffer to read 0 at element 2.
        value.allocateHostMemory(nullptr);
        EXPECT_EQ(0, static_cast<const int*>(value.getData())[2]);
        // Replacing the buffer must not add a pinned block: memory.type 1 leaves exactly one more
        // than before, and type 0 leaves none.
        EXPECT_EQ(pinnedBefore + static_cast<std::size_t>(memoryType), _gpu->pinnedBlocks());

        value.allocateDeviceMemory();
        // The second device allocation replaces the first, so only one device block exists.
        value.allocateDeviceMemory();
        EXPECT_EQ(1u, _gpu->deviceBlocks());
    }
    EXPECT_EQ(0u, _gpu->deviceBlocks());
    EXPECT_EQ(0u, _gpu->pinnedBlocks());
}

TEST_F(ValueGpu, AllocatingAgainKeepsTheOldBufferWhenItCannotBeFreed) {
    Config::fallback().setInt("memory.type", 1);
    ValueIntArray value(kInts, 3, "v");
    value.allocateDeviceMemory();
    void* const host = value.getData();
    void* const device = value.getDeviceData();

    // The old pinned buffer cannot be freed, so allocateHostMemory must keep it, with its data,
    // and release the buffer it has just obtained.
    _gpu->failNext(HostGpuBackend::FREE_PINNED, 4);
    EXPECT_EQ("Failed free parameter value pinned host memory Cuda error code: 4 Cuda error message: driver shutting "
              "down",
              gpuFailureOf([&] { value.allocateHostMemory(nullptr); }));
    EXPECT_EQ(host, value.getData());
    EXPECT_EQ(0, std::memcmp(kInts, value.getData(), sizeof kInts));
    EXPECT_EQ(1u, _gpu->pinnedBlocks()) << "the new buffer is released again";

    // The same rule holds for device memory: the old pointer stays and the block count stays at 1.
    _gpu->failNext(HostGpuBackend::FREE_DEVICE, 700);
    EXPECT_NE("no failure", gpuFailureOf([&] { value.allocateDeviceMemory(); }));
    EXPECT_EQ(device, value.getDeviceData());
    EXPECT_EQ(1u, _gpu->deviceBlocks());
}

TEST_F(ValueGpu, FailedPinnedAllocationLeavesNoValue) {
    Config::fallback().setInt("memory.type", 1);
    // The pinned allocation in ValueString's constructor fails, so construction throws. Nothing
    // was allocated, so no FREE_PINNED call may follow.
    _gpu->failNext(HostGpuBackend::ALLOCATE_PINNED, 2);
    EXPECT_EQ("Failed allocate parameter value pinned host memory. Cuda error code: 2 Cuda error message: out of "
              "memory",
              gpuFailureOf([] { ValueString("abc", "t"); }));
    EXPECT_EQ(0u, _gpu->pinnedBlocks());
    EXPECT_EQ(0, _gpu->calls(HostGpuBackend::FREE_PINNED)) << "nothing to release";
}

TEST_F(ValueGpu, CopiesWithoutBuffersFailBeforeAnyGpuCall) {
    ValueIntArray array(kInts, 3, "v");
    ValueDouble scalar(1.0, "d");
    // The scalar has device memory but no host buffer, while the array has a host buffer but no
    // device memory. Each missing side has its own message.
    scalar.allocateDeviceMemory();
    GpuBackend::Stream stream = nullptr;
    const struct {
        Value* value;
        std::function<void(Value&)> copy;
        std::string text;
    } cases[] = {
        {&array, [](Value& v) { v.copyToDevice(); },
         "Failed copy parameter value data to device memory. Device memory has not been allocated"},
        {&array, [](Value& v) { v.copyToHost(); },
         "Failed copy parameter value device data to host memory. Device memory has not been allocated"},
        {&array, [&](Value& v) { v.copyToDeviceAsync(stream); },
         "Failed copy parameter value data to device memory. Device memory has not been allocated"},
        {&array, [&](Value& v) { v.copyToHostAsync(stream); },
         "Failed async copy parameter value device data to host memory. Device memory has not been allocated"},
        {&scalar, [](Value& v) { v.copyToDevice(); },
         "Failed copy parameter value data to device memory. Parameter value memory has not been allocated"},
        {&scalar, [](Value& v) { v.copyToHost(); },
         "Failed copy parameter value device data to host memory. Parameter value memory has not been allocated"},
        {&scalar, [&](Value& v) { v.copyToDeviceAsync(stream); },
         "Failed copy parameter value data to device memory. Parameter value memory has not been allocated"},
        {&scalar, [&](Value& v) { v.copyToHostAsync(stream); },
         "Failed async copy parameter value device data to host memory. Parameter value memory has not been "
         "allocated"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, failureOf([&] { c.copy(*c.value); }));
    // Both missing-buffer checks must fail before any copy reaches the backend.
    EXPECT_EQ(0, _gpu->calls(HostGpuBackend::COPY));
    EXPECT_EQ(0, _gpu->calls(HostGpuBackend::COPY_ASYNC));
}

TEST_F(ValueGpu, DestructorLogsAFailedReleaseInsteadOfThrowing) {
    Poco::AutoPtr<CapturingChannel> channel(new CapturingChannel);
    Poco::Logger& logger = Poco::Logger::get("Value");
    // The old channel is held with an added reference so it can be restored after the capture.
    Poco::AutoPtr<Poco::Channel> oldChannel(logger.getChannel(), true);
    const int oldLevel = logger.getLevel();
    logger.setChannel(channel);
    logger.setLevel(Poco::Message::PRIO_INFORMATION);

    Config::fallback().setInt("memory.type", 1);
    {
        auto value = std::make_shared<ValueIntArray>(kInts, 3, "v");
        value->allocateDeviceMemory();
        // Both releases in the destructor are made to fail. The destructor must log each one at
        // error level and finish without throwing.
        _gpu->failNext(HostGpuBackend::FREE_DEVICE, 700);
        _gpu->failNext(HostGpuBackend::FREE_PINNED, 1);
        EXPECT_NO_THROW(value.reset());
    }
    logger.setChannel(oldChannel);
    logger.setLevel(oldLevel);

    const std::vector<std::string> expected = {
        std::to_string(Poco::Message::PRIO_ERROR) +
            " Failed free parameter value device memory. Cuda error code: 700 Cuda error message: an illegal "
            "memory access was encountered",
        std::to_string(Poco::Message::PRIO_ERROR) +
            " Failed free parameter value pinned host memory Cuda error code: 1 Cuda error message: invalid "
            "argument",
    };
    // The device memory release is logged before the pinned host memory release, in that order.
    EXPECT_EQ(expected, channel->lines);
    // The blocks are left where they were, not freed by a guess.
    EXPECT_EQ(1u, _gpu->deviceBlocks());
    EXPECT_EQ(1u, _gpu->pinnedBlocks());
}

TEST(GpuException, TextIsComposedFromTheRuntimesErrorString) {
    const auto gpu = std::make_shared<HostGpuBackend>();
    // This test runs outside the fixture, so it sets and clears the current backend itself. The
    // text for code 2 comes from this backend.
    GpuBackend::setCurrent(gpu);
    try {
        throwGpuException("Failed something.", 2);
        ADD_FAILURE();
    } catch (const Poco::Exception& e) {
        EXPECT_NE(nullptr, dynamic_cast<const GpuException*>(&e));
        EXPECT_EQ("Failed something. Cuda error code: 2 Cuda error message: out of memory", e.message());
        EXPECT_EQ(0, e.code());
        // Clones are plain Poco exceptions with the same text.
        std::unique_ptr<Poco::Exception> clone(e.clone());
        EXPECT_EQ(e.message(), clone->message());
        EXPECT_EQ(nullptr, dynamic_cast<GpuException*>(clone.get()));
        // displayText puts "Exception: " before the message.
        EXPECT_EQ("Exception: " + e.message(), e.displayText());
    }
    GpuBackend::setCurrent(nullptr);
}

TEST_F(ValueGpu, ReadArrayKeepsTheCodecsBufferUnlessPinned) {
    std::ostringstream out;
    ValueIntArray(kInts, 3, "v").serializeBinary(out, true);
    for (int memoryType : {0, 1}) {
        Config::fallback().setInt("memory.type", memoryType);
        std::istringstream in(out.str());
        // Reads the name and then the array the way the value's encoding lays them out, which
        // leaves the bytes in a BinaryParser::Buffer.
        BinaryParser parser(in, true);
        std::string name;
        parser.deserialize(name);
        BinaryParser::Buffer<int> data;
        int count = 0;
        parser.deserializeArray(data, count);
        // read keeps the buffer's address from before the move, so the test can tell whether the
        // value adopted it.
        const int* read = data.get();
        // The value takes the buffer by move. With memory.type 0 it keeps the parser's memory, and
        // with type 1 it copies the data into a pinned block.
        ValueIntArray value(std::move(data), count, name);
        EXPECT_EQ(0, std::memcmp(kInts, value.getData(), sizeof kInts)) << memoryType;
        if (memoryType == 0) {
            EXPECT_EQ(read, value.getData()) << "the bytes are not copied again";
            EXPECT_EQ(0u, _gpu->pinnedBlocks());
        } else {
            EXPECT_NE(read, value.getData());
            EXPECT_EQ(1u, _gpu->pinnedBlocks());
        }
    }
}
