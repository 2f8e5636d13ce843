/*
 * Tests the binary encodings of EngineSystemInfo, MasterEngineInfo and MasterSystemInfo. Each test
 * builds objects with the helpers below and writes them with bytesOf or with hand-written
 * BinaryParser items in one byte order. It then reads them back through the type's static
 * deserializeBinary, passing the same order flag. Round trips are checked field by field, and by
 * whether the stream is left at its end or at a trailing marker, so a reader that takes too many
 * or too few bytes fails. Truncated input, a null list entry and an oversized engine count must
 * each end in a Poco::Exception.
 */
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/Device.h"
#include "model/EngineSystemInfo.h"
#include "model/MasterEngineInfo.h"
#include "model/MasterSystemInfo.h"
#include "tests/model/CodecTestUtil.h"

using namespace vexa_server;
using codec_test::bytesOf;

namespace {

// Builds a Device with only the fields that expectSameEngine compares, so the id and major number
// tell decoded devices apart. The name follows the id; for example, id 4 gives "gpu4".
std::shared_ptr<Device> smallDevice(int id, int major) {
    auto d = std::make_shared<Device>(id);
    d->setName("gpu" + std::to_string(id));
    d->setMajor(major);
    d->setRegsPerBlock(65536);
    return d;
}

// Derives every other field from ip and port so entries need no separate setup. For example, port
// 7070 gives a task count of 70 (7070 % 100) and version "v7070", and the message is "msg " plus
// the ip. device may be null, which is encoded as a zero flag byte with nothing after it.
std::shared_ptr<MasterEngineInfo> engineInfo(const std::string& ip, int port, bool status,
                                             std::shared_ptr<Device> device) {
    auto info = std::make_shared<MasterEngineInfo>(ip, port, status);
    info->setEngineMessage("msg " + ip);
    info->setNumberOfTask(port % 100);
    info->setVersion("v" + std::to_string(port));
    info->setDevice(device);
    return info;
}

// Device presence is checked with an ASSERT, so a device missing on one side returns from the
// helper before either pointer is dereferenced.
void expectSameEngine(const MasterEngineInfo& a, const MasterEngineInfo& b) {
    EXPECT_EQ(a.getIpAddress(), b.getIpAddress());
    EXPECT_EQ(a.getPort(), b.getPort());
    EXPECT_EQ(a.getEngineStatus(), b.getEngineStatus());
    EXPECT_EQ(a.getEngineMessage(), b.getEngineMessage());
    EXPECT_EQ(a.getNumberOfTask(), b.getNumberOfTask());
    EXPECT_EQ(a.getVersion(), b.getVersion());
    ASSERT_EQ(a.getDevice() != nullptr, b.getDevice() != nullptr);
    if (a.getDevice()) {
        EXPECT_EQ(a.getDevice()->getId(), b.getDevice()->getId());
        EXPECT_EQ(a.getDevice()->getName(), b.getDevice()->getName());
        EXPECT_EQ(a.getDevice()->getMajor(), b.getDevice()->getMajor());
        EXPECT_EQ(a.getDevice()->getRegsPerBlock(), b.getDevice()->getRegsPerBlock());
    }
}

}  // namespace

TEST(EngineSystemInfo, RoundTripInBothOrders) {
    EngineSystemInfo info(7070, "1.2.3");
    info.setIpAddress("192.0.2.7");
    info.setSystemStatus(true);
    info.setSystemMessage("ready");
    info.setNumberOfTask(12);
    // Both values of the byte-order flag are tried, and the reader always gets the flag the writer
    // used.
    for (bool order : {true, false}) {
        std::istringstream in(bytesOf(info, order));
        auto read = EngineSystemInfo::deserializeBinary(in, order);
        EXPECT_EQ("192.0.2.7", read->getIpAddress());
        EXPECT_EQ(7070, read->getPort());
        EXPECT_EQ("1.2.3", read->getVersion());
        EXPECT_TRUE(read->getSystemStatus());
        EXPECT_EQ("ready", read->getSystemMessage());
        EXPECT_EQ(12, read->getNumberOfTask());
        // Peeking end of stream proves the reader took exactly the bytes written: no fewer, and no
        // more.
        EXPECT_EQ(std::char_traits<char>::eof(), in.peek());
    }
}

TEST(EngineSystemInfo, AnyNonzeroStatusByteReadsAsTrue) {
    // The status bytes are 0, 1, 2 and -1. Only 0 may decode as false, so a reader that compares
    // with 1 fails the 2 and -1 cases.
    const std::vector<std::pair<char, bool>> cases = {{0, false}, {1, true}, {2, true}, {char(-1), true}};
    for (const auto& c : cases) {
        std::ostringstream out;
        {
            // The fields are written by hand in the order the reader expects: ip, port, version,
            // status byte, message and task count.
            BinaryParser items(out, true);
            items.serialize(std::string("10.0.0.1"));
            items.serialize(80);
            items.serialize(std::string("v"));
            items.serialize(c.first);
            items.serialize(std::string());
            items.serialize(0);
        }
        std::istringstream in(out.str());
        // The streamed int(c.first) labels which status byte failed.
        EXPECT_EQ(c.second, EngineSystemInfo::deserializeBinary(in, true)->getSystemStatus()) << int(c.first);
    }
}

TEST(MasterEngineInfo, DeviceByteDecidesWhetherADeviceFollows) {
    for (bool order : {true, false}) {
        auto without = engineInfo("192.0.2.7", 7070, true, nullptr);
        // head holds every field before the device flag, in wire order. The 70 is engineInfo's
        // port % 100, so the hand-written bytes match the helper's object.
        std::ostringstream head;
        {
            BinaryParser items(head, order);
            items.serialize(std::string("192.0.2.7"));
            items.serialize(7070);
            items.serialize(char(1));
            items.serialize(std::string("msg 192.0.2.7"));
            items.serialize(70);
            items.serialize(std::string("v7070"));
        }
        std::ostringstream none;
        BinaryParser(none, order).serialize(char(0));
        // Without a device, the encoding is the head plus a single zero byte and nothing after it.
        EXPECT_EQ(head.str() + none.str(), bytesOf(*without, order));

        auto device = smallDevice(4, 7);
        auto with = engineInfo("192.0.2.7", 7070, true, device);
        std::ostringstream one;
        BinaryParser(one, order).serialize(char(1));
        // With a device, the flag byte is 1 and the device's own encoding follows it directly.
        EXPECT_EQ(head.str() + one.str() + bytesOf(*device, order), bytesOf(*with, order));

        for (const auto& info : {without, with}) {
            // The trailing 'x' shows the reader stops right after the engine, with or without a
            // device, and leaves the next byte unread.
            std::istringstream in(bytesOf(*info, order) + "x");
            auto read = MasterEngineInfo::deserializeBinary(in, order);
            expectSameEngine(*info, *read);
            EXPECT_EQ('x', in.peek());
        }
    }
}

TEST(MasterEngineInfo, NonzeroStatusAndDeviceBytesReadAsSet) {
    std::ostringstream out;
    {
        BinaryParser items(out, false);
        items.serialize(std::string("a"));
        items.serialize(1);
        // Status 2 and device flag -7 are both nonzero, so both must read as set, and the device
        // that follows must be decoded.
        items.serialize(char(2));
        items.serialize(std::string());
        items.serialize(0);
        items.serialize(std::string());
        items.serialize(char(-7));
    }
    smallDevice(1, 3)->serializeBinary(out, false);
    std::istringstream in(out.str());
    auto read = MasterEngineInfo::deserializeBinary(in, false);
    EXPECT_TRUE(read->getEngineStatus());
    ASSERT_TRUE(read->getDevice());
    EXPECT_EQ(3, read->getDevice()->getMajor());
}

TEST(MasterSystemInfo, WithoutEnginesWritesTwoTextsAndZero) {
    MasterSystemInfo info("0.3.1", "Success");
    std::ostringstream expected;
    {
        BinaryParser items(expected, true);
        items.serialize(std::string("0.3.1"));
        items.serialize(std::string("Success"));
        // An empty engine list still writes its count, 0, after the two texts.
        items.serialize(0);
    }
    EXPECT_EQ(expected.str(), bytesOf(info, true));
}

TEST(MasterSystemInfo, RoundTripKeepsEveryEngineInOrder) {
    MasterSystemInfo info("0.3.1", "Some engines are not available");
    // The entries mix present and absent devices, so a reader that misjudges one flag shifts every
    // later entry and the field checks fail.
    info.setMasterEngineInfoList({engineInfo("192.0.2.7", 7070, true, smallDevice(0, 8)),
                                  engineInfo("192.0.2.8", 7071, false, nullptr),
                                  engineInfo("192.0.2.9", 7072, false, smallDevice(1, 5))});
    for (bool order : {true, false}) {
        std::istringstream in(bytesOf(info, order));
        auto read = MasterSystemInfo::deserializeBinary(in, order);
        EXPECT_EQ("0.3.1", read->getSystemVersion());
        EXPECT_EQ("Some engines are not available", read->getSystemStatus());
        ASSERT_EQ(3u, read->getMasterEngineInfoList().size());
        // Entries are compared by index, so the decoded list must keep the written order.
        for (std::size_t i = 0; i < 3; ++i) {
            expectSameEngine(*info.getMasterEngineInfoList()[i], *read->getMasterEngineInfoList()[i]);
        }
        EXPECT_EQ(std::char_traits<char>::eof(), in.peek());
    }
}

TEST(MasterSystemInfo, NullEngineEntryIsRefusedAndListKept) {
    MasterSystemInfo info("0.3.1", "Success");
    info.setMasterEngineInfoList({engineInfo("a", 1, true, nullptr)});
    // The rejected list has a null entry after a valid one. The call must refuse it before
    // replacing anything, so the earlier one-entry list survives.
    EXPECT_THROW(info.setMasterEngineInfoList({engineInfo("b", 2, true, nullptr), nullptr}), Poco::Exception);
    ASSERT_EQ(1u, info.getMasterEngineInfoList().size());
    EXPECT_EQ("a", info.getMasterEngineInfoList()[0]->getIpAddress());
}

TEST(SystemInfo, EveryCutOfEachBodyFailsCleanly) {
    EngineSystemInfo engine(7070, "1.0");
    engine.setSystemMessage("m");
    MasterSystemInfo system("0.3.1", "Success");
    system.setMasterEngineInfoList(
        {engineInfo("192.0.2.7", 7070, true, smallDevice(0, 8)), engineInfo("192.0.2.8", 7071, false, nullptr)});
    auto withDevice = engineInfo("192.0.2.7", 7070, true, smallDevice(2, 6));
    // Each case pairs an entity to encode with a reader lambda, so one loop can truncate all three
    // bodies in both byte orders.
    struct Case {
        const char* name;
        Entity* entity;
        std::function<void(std::istream&, bool)> read;
    };
    const std::vector<Case> cases = {
        {"EngineSystemInfo", &engine, [](std::istream& in, bool o) { EngineSystemInfo::deserializeBinary(in, o); }},
        {"MasterEngineInfo", withDevice.get(),
         [](std::istream& in, bool o) { MasterEngineInfo::deserializeBinary(in, o); }},
        {"MasterSystemInfo", &system, [](std::istream& in, bool o) { MasterSystemInfo::deserializeBinary(in, o); }},
    };
    for (const auto& c : cases) {
        for (bool order : {true, false}) {
            const std::string whole = bytesOf(*c.entity, order);
            // Every length from 0 up to one short of the whole encoding is tried; for example, a
            // 20-byte body is cut at 0 through 19. Each cut must raise a Poco::Exception rather
            // than return an object.
            for (std::size_t cut = 0; cut < whole.size(); ++cut) {
                std::istringstream in(whole.substr(0, cut));
                EXPECT_THROW(c.read(in, order), Poco::Exception) << c.name << " cut at " << cut;
            }
        }
    }
}

TEST(MasterSystemInfo, LyingCountFailsCleanlyWithoutReservingIt) {
    std::ostringstream out;
    {
        BinaryParser items(out, true);
        items.serialize(std::string("0.3.1"));
        items.serialize(std::string("Success"));
        // The count claims 2147483647 engines, the largest int, but only one engine follows, so
        // the reader runs out of input at the second entry and must throw.
        items.serialize(2147483647);
    }
    engineInfo("a", 1, true, nullptr)->serializeBinary(out, true);
    std::istringstream in(out.str());
    EXPECT_THROW(MasterSystemInfo::deserializeBinary(in, true), Poco::Exception);
}
