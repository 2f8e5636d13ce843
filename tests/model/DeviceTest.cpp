/*
 * Checks the binary codec of Device and DeviceList in both byte orders, along with the list's
 * sorting and its refusal of a null device. Some tests build the expected bytes item by item with
 * BinaryParser and compare them with what bytesOf produces. Others read the produced bytes back
 * item by item to pin each field's place on the wire. Round trips go through deserializeBinary and
 * are compared field by field with expectSameDevice. Every test that reads also checks that the
 * reader stops exactly at the end of its own bytes, or throws Poco::Exception when the bytes run
 * out.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "tests/model/CodecTestUtil.h"

using namespace vexa_server;
using codec_test::bytesOf;

namespace {

// Every field distinct, so a value read into the wrong field shows.
std::shared_ptr<Device> fullDevice(int id) {
    auto d = std::make_shared<Device>(id);
    d->setIpAddress("192.0.2.7");
    d->setPort(7070);
    d->setName("Stand-in GPU");
    d->setMajor(8);
    d->setMinor(6);
    // 24 << 30 is 24 GiB, beyond the int32 range, so a round trip keeps it only because this field
    // travels as a 64-bit item, as the fresh-device test expects.
    d->setTotalGlobalMem(std::int64_t(24) << 30);
    d->setMultiProcessorCount(84);
    d->setClockRate(1695000);
    d->setTotalConstMem(65536);
    d->setSharedMemPerBlock(49152);
    d->setWarpSize(32);
    d->setMaxThreadsPerMultiProcessor(1536);
    d->setMaxThreadsPerBlock(1024);
    // 65537, 1025 and 1026 differ from totalConstMem's 65536 and maxThreadsPerBlock's 1024, so a
    // swap with either neighbour would be caught.
    d->setRegsPerBlock(65537);
    d->setMaxThreadsDimX(1025);
    d->setMaxThreadsDimY(1026);
    d->setMaxThreadsDimZ(64);
    d->setMaxGridSizeX(2147483647);
    d->setMaxGridSizeY(65535);
    d->setMaxGridSizeZ(65534);
    d->setDeviceOverlap(1);
    d->setAsyncEngineCount(2);
    d->setKernelExecTimeoutEnabled(3);
    d->setIntegrated(4);
    d->setCanMapHostMemory(5);
    // A negative value in the last field shows that its sign survives either byte order.
    d->setConcurrentKernels(-6);
    return d;
}

// Compares all 27 fields with EXPECT rather than ASSERT, so one run reports every field that
// differs, not just the first.
void expectSameDevice(const Device& a, const Device& b) {
    EXPECT_EQ(a.getIpAddress(), b.getIpAddress());
    EXPECT_EQ(a.getPort(), b.getPort());
    EXPECT_EQ(a.getId(), b.getId());
    EXPECT_EQ(a.getName(), b.getName());
    EXPECT_EQ(a.getMajor(), b.getMajor());
    EXPECT_EQ(a.getMinor(), b.getMinor());
    EXPECT_EQ(a.getTotalGlobalMem(), b.getTotalGlobalMem());
    EXPECT_EQ(a.getMultiProcessorCount(), b.getMultiProcessorCount());
    EXPECT_EQ(a.getClockRate(), b.getClockRate());
    EXPECT_EQ(a.getTotalConstMem(), b.getTotalConstMem());
    EXPECT_EQ(a.getSharedMemPerBlock(), b.getSharedMemPerBlock());
    EXPECT_EQ(a.getWarpSize(), b.getWarpSize());
    EXPECT_EQ(a.getMaxThreadsPerMultiProcessor(), b.getMaxThreadsPerMultiProcessor());
    EXPECT_EQ(a.getMaxThreadsPerBlock(), b.getMaxThreadsPerBlock());
    EXPECT_EQ(a.getRegsPerBlock(), b.getRegsPerBlock());
    EXPECT_EQ(a.getMaxThreadsDimX(), b.getMaxThreadsDimX());
    EXPECT_EQ(a.getMaxThreadsDimY(), b.getMaxThreadsDimY());
    EXPECT_EQ(a.getMaxThreadsDimZ(), b.getMaxThreadsDimZ());
    EXPECT_EQ(a.getMaxGridSizeX(), b.getMaxGridSizeX());
    EXPECT_EQ(a.getMaxGridSizeY(), b.getMaxGridSizeY());
    EXPECT_EQ(a.getMaxGridSizeZ(), b.getMaxGridSizeZ());
    EXPECT_EQ(a.getDeviceOverlap(), b.getDeviceOverlap());
    EXPECT_EQ(a.getAsyncEngineCount(), b.getAsyncEngineCount());
    EXPECT_EQ(a.getKernelExecTimeoutEnabled(), b.getKernelExecTimeoutEnabled());
    EXPECT_EQ(a.getIntegrated(), b.getIntegrated());
    EXPECT_EQ(a.getCanMapHostMemory(), b.getCanMapHostMemory());
    EXPECT_EQ(a.getConcurrentKernels(), b.getConcurrentKernels());
}

}  // namespace

// Lists the 27 items of a device in wire order: address text, port, id and name text, then major,
// minor and the counts with three 64-bit memory items among them, then sixteen int items. A fresh
// Device(3) has only its id set, so every other item is zero or empty.
TEST(Device, FreshDeviceWritesIdThirdAndZeroesElsewhere) {
    Device device(3);
    for (bool order : {true, false}) {
        std::ostringstream expected;
        {
            BinaryParser items(expected, order);
            items.serialize(std::string());
            items.serialize(0);
            items.serialize(3);
            items.serialize(std::string());
            items.serialize(0);
            items.serialize(0);
            items.serialize(std::int64_t(0));
            items.serialize(0);
            items.serialize(0);
            items.serialize(std::int64_t(0));
            items.serialize(std::int64_t(0));
            // Items 12 through 27 are sixteen int items, from regsPerBlock to concurrentKernels,
            // as the next test pins.
            for (int i = 12; i <= 27; ++i) items.serialize(0);
        }
        EXPECT_EQ(expected.str(), bytesOf(device, order)) << "network order " << order;
    }
}

// Reads the produced bytes back item by item. The 12th item is regsPerBlock (65537) and the 13th
// is warpSize (32), the reverse of the order the setters use. After thirteen more items, the 27th
// is concurrentKernels (-6), and nothing is left in the stream.
TEST(Device, WireOrderPutsIdThirdAndRegsPerBlockTwelfth) {
    auto device = fullDevice(9);
    std::istringstream in(bytesOf(*device, true));
    BinaryParser items(in, true);
    std::string text;
    int number = 0;
    std::int64_t wide = 0;
    items.deserialize(text);
    EXPECT_EQ("192.0.2.7", text);
    items.deserialize(number);
    EXPECT_EQ(7070, number);
    items.deserialize(number);
    EXPECT_EQ(9, number);
    items.deserialize(text);
    EXPECT_EQ("Stand-in GPU", text);
    // Items 5 to 11 go unchecked, but each is read with the width it was written with, int or
    // 64-bit, so the reader stays aligned with the items after it.
    items.deserialize(number);  // major
    items.deserialize(number);  // minor
    items.deserialize(wide);    // totalGlobalMem
    items.deserialize(number);  // multiProcessorCount
    items.deserialize(number);  // clockRate
    items.deserialize(wide);    // totalConstMem
    items.deserialize(wide);    // sharedMemPerBlock
    items.deserialize(number);
    EXPECT_EQ(65537, number);
    items.deserialize(number);
    EXPECT_EQ(32, number);
    // Skips items 14 to 26, thirteen ints, without checking them.
    for (int i = 14; i <= 26; ++i) items.deserialize(number);
    items.deserialize(number);
    EXPECT_EQ(-6, number);
    EXPECT_EQ(std::char_traits<char>::eof(), in.peek());
}

// Every field is set and distinct, so a round trip that swaps or drops one shows up in
// expectSameDevice; reaching EOF proves deserializeBinary used up every byte.
TEST(Device, RoundTripKeepsEveryFieldInBothOrders) {
    auto device = fullDevice(2);
    for (bool order : {true, false}) {
        std::istringstream in(bytesOf(*device, order));
        auto read = Device::deserializeBinary(in, order);
        ASSERT_TRUE(read);
        expectSameDevice(*device, *read);
        EXPECT_EQ(std::char_traits<char>::eof(), in.peek());
    }
}

// The fresh Device(1) checks that an all-zero device survives beside a full one. The appended
// "tail" must still be readable with >>, so the list reader stops at its own end.
TEST(DeviceList, RoundTripKeepsOrderAndReadsNothingAfterIt) {
    DeviceList list;
    list.addDevice(fullDevice(0));
    list.addDevice(std::make_shared<Device>(1));
    for (bool order : {true, false}) {
        std::istringstream in(bytesOf(list, order) + "tail");
        auto read = DeviceList::deserializeBinary(in, order);
        ASSERT_EQ(2u, read->getDeviceList().size());
        expectSameDevice(*list.getDeviceList()[0], *read->getDeviceList()[0]);
        expectSameDevice(*list.getDeviceList()[1], *read->getDeviceList()[1]);
        std::string rest;
        in >> rest;
        EXPECT_EQ("tail", rest);
    }
}

// A count item of 0, -1 or INT_MIN yields an empty list and consumes only the count itself, so the
// next byte, 'x', is still unread.
TEST(DeviceList, CountOfZeroOrLessReadsNoDevice) {
    for (int count : {0, -1, std::numeric_limits<int>::min()}) {
        std::ostringstream out;
        BinaryParser(out, true).serialize(count);
        std::istringstream in(out.str() + "x");
        auto read = DeviceList::deserializeBinary(in, true);
        EXPECT_TRUE(read->getDeviceList().empty()) << count;
        EXPECT_EQ('x', in.peek()) << count;
    }
}

// A count far beyond the bytes sent must fail in the codec, not in an
// allocation sized by the count.
TEST(DeviceList, LyingCountFailsCleanlyWithoutReservingIt) {
    std::ostringstream out;
    // INT_MAX devices are announced but only one follows, so reading must fail once the second
    // device's bytes are missing.
    BinaryParser(out, true).serialize(std::numeric_limits<int>::max());
    fullDevice(0)->serializeBinary(out, true);
    std::istringstream in(out.str());
    EXPECT_THROW(DeviceList::deserializeBinary(in, true), Poco::Exception);
}

// For each case, gives devices distinct ids, sets the values in table order, sorts, and reads the
// values back; out lists them largest first.
TEST(DeviceList, SortsLargestFirst) {
    struct Case {
        const char* name;
        std::function<void(Device&, int)> set;
        std::function<std::int64_t(const Device&)> get;
        std::function<void(DeviceList&)> sort;
        std::vector<std::int64_t> in;
        std::vector<std::int64_t> out;
    };
    // Memory is set as v GiB and read back divided by gib, so the first table is written in GiB:
    // 4, 8, 6 sort to 8, 6, 4.
    constexpr std::int64_t gib = std::int64_t(1) << 30;
    const std::vector<Case> cases = {
        {"memory", [](Device& d, int v) { d.setTotalGlobalMem(v * gib); },
         [](const Device& d) { return d.getTotalGlobalMem() / gib; },
         [](DeviceList& l) { l.sortByTotalGlobalMem(); },
         {4, 8, 6}, {8, 6, 4}},
        {"memory signed", [](Device& d, int v) { d.setTotalGlobalMem(v); },
         [](const Device& d) { return d.getTotalGlobalMem(); }, [](DeviceList& l) { l.sortByTotalGlobalMem(); },
         {-1, 5, 0}, {5, 0, -1}},
        {"multiprocessors", [](Device& d, int v) { d.setMultiProcessorCount(v); },
         [](const Device& d) { return std::int64_t(d.getMultiProcessorCount()); },
         [](DeviceList& l) { l.sortByMultiProcessorCount(); }, {20, 84, -3, 46}, {84, 46, 20, -3}},
    };
    for (const auto& c : cases) {
        DeviceList list;
        int id = 0;
        for (auto v : c.in) {
            auto d = std::make_shared<Device>(id++);
            // set takes an int, so the int64 table value is narrowed here; every value in the
            // tables fits.
            c.set(*d, static_cast<int>(v));
            list.addDevice(d);
        }
        c.sort(list);
        std::vector<std::int64_t> got;
        for (const auto& d : list.getDeviceList()) got.push_back(c.get(*d));
        EXPECT_EQ(c.out, got) << c.name;
    }
}

// addDevice(nullptr) throws and leaves the list empty.
TEST(DeviceList, NullDeviceIsRefused) {
    DeviceList list;
    EXPECT_THROW(list.addDevice(nullptr), Poco::Exception);
    EXPECT_TRUE(list.getDeviceList().empty());
}

// Every strict prefix of a two-device list, from empty input to one byte short, must throw
// Poco::Exception in both orders rather than return a partial list.
TEST(DeviceList, EveryCutFailsCleanly) {
    DeviceList list;
    list.addDevice(fullDevice(0));
    list.addDevice(fullDevice(1));
    for (bool order : {true, false}) {
        const std::string whole = bytesOf(list, order);
        for (std::size_t cut = 0; cut < whole.size(); ++cut) {
            std::istringstream in(whole.substr(0, cut));
            EXPECT_THROW(DeviceList::deserializeBinary(in, order), Poco::Exception) << "cut at " << cut;
        }
    }
}
