/*
 * Checks the binary codec and the file loading of Module, ModuleList and ModuleFile. Golden byte
 * tables fix the wire layout: each item is a one-byte tag and then its payload. Strings are tag 11
 * with a four-byte length, integers are tag 2 with four bytes, and single bytes are tag 1; passing
 * true gives big-endian order. Round trips, truncation sweeps and forged counts check that the
 * readers rebuild every field and throw a Poco exception on short or invalid input. The
 * ModuleFileLoad fixture gives each test a fresh temporary folder, in which loadData runs on
 * regular files, a directory, a FIFO and a missing path.
 */
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"
#include "tests/model/CodecTestUtil.h"
#include "tests/model/WireBytes.h"
#include "tests/support/TempFolder.h"

using namespace vexa_server;
using codec_test::written;
using wire::Bytes;
using wire::text;

namespace {

// Reads with reader and returns the exception text, or "" when it read.
template <class Reader>
std::string readFailure(const Bytes& bytes, Reader reader) {
    // Only Poco::Exception is caught, so any other exception escapes and fails the test instead of
    // counting as a refusal. The empty result for a successful read is what the truncation tests
    // compare against.
    std::istringstream in(text(bytes));
    try {
        reader(in);
    } catch (const Poco::Exception& e) {
        return e.message();
    }
    return "";
}

}  // namespace

TEST(Module, BodyHasGoldenBytesWithVersionBeforeDescription) {
    Module module("m", "1.0", 3, "d");
    // Field order on the wire is name, version, description, then type, so the version item "1.0"
    // sits second and the type item last.
    const Bytes expected = {11, 0, 0, 0, 1, 'm', 11, 0, 0, 0, 3, '1', '.', '0', 11, 0, 0, 0, 1, 'd', 2, 0, 0, 0, 3};
    EXPECT_EQ(expected, written(module, true));
}

TEST(Module, RoundTripKeepsAllFieldsInBothByteOrders) {
    for (const bool order : {true, false}) {
        Module module("name", "2.1", 4, "some description");
        std::istringstream in(text(written(module, order)));
        const auto back = Module::deserializeBinary(in, order);
        EXPECT_EQ("name", back->getName());
        EXPECT_EQ("2.1", back->getVersion());
        EXPECT_EQ(4, back->getType());
        EXPECT_EQ("some description", back->getDescription());
    }
}

TEST(Module, TypeOutsideZeroToFourIsRefusedWhenBuiltAndWhenRead) {
    // -1 lies below the accepted range 0 to 4, and 5 and 9 lie above it. Each is checked both by
    // the constructor and by the reader, which must give the same message.
    for (const int type : {-1, 5, 9}) {
        try {
            Module("m", "1", type);
            FAIL() << type;
        } catch (const Poco::Exception& e) {
            EXPECT_EQ("Failed create Module object. Incorrect module type", e.message());
            EXPECT_EQ(0, e.code());
        }
        // Name "m", version "1", empty description, then a type item of 0 whose last byte is
        // overwritten below.
        Bytes body = {11, 0, 0, 0, 1, 'm', 11, 0, 0, 0, 1, '1', 11, 0, 0, 0, 0, 2, 0, 0, 0, 0};
        body.back() = static_cast<unsigned char>(type);
        // For -1 the three higher bytes also become 0xff, giving ff ff ff ff, which is -1 in
        // big-endian two's complement. For 5 and 9 only the last byte changes.
        if (type < 0) body[body.size() - 4] = body[body.size() - 3] = body[body.size() - 2] = 0xff;
        EXPECT_EQ("Failed create Module object. Incorrect module type",
                  readFailure(body, [](std::istream& in) { Module::deserializeBinary(in, true); }))
            << type;
    }
}

TEST(Module, ValidateNeedsNameAndVersion) {
    struct Case {
        std::string name;
        std::string version;
        bool valid;
    };
    // Only the case with both fields non-empty passes. Type 0 is in range, so it plays no part in
    // the outcome.
    const std::vector<Case> cases = {{"m", "1", true}, {"", "1", false}, {"m", "", false}, {"", "", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.valid, Module(c.name, c.version, 0).validate()) << c.name << "/" << c.version;
    }
}

TEST(Module, CopyIsANewObjectWithTheSameFields) {
    auto module = std::make_shared<Module>("m", "1", 2, "d");
    auto copy = module->getCopy();
    EXPECT_NE(module.get(), copy.get());
    // Equal serialized bytes stand for field-by-field equality between the two distinct objects.
    EXPECT_EQ(text(written(*module, true)), text(written(*copy, true)));
}

TEST(Module, EveryTruncationIsRefused) {
    Module module("m", "1.0", 3, "d");
    const Bytes full = written(module, true);
    // Every prefix, from zero bytes up to one byte short of the whole body, must throw. Cut 0 is
    // an empty stream.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_NE("", readFailure(part, [](std::istream& in) { Module::deserializeBinary(in, true); })) << cut;
    }
}

TEST(ModuleList, EmptyListWritesOnlyTheCount) {
    ModuleList list;
    EXPECT_EQ((Bytes{2, 0, 0, 0, 0}), written(list, true));
}

TEST(ModuleList, CountOfZeroOrLessReadsAsEmpty) {
    // The three bodies are big-endian counts of 0, -1 and INT_MIN, and each reads as an empty
    // list.
    for (const Bytes& body : {Bytes{2, 0, 0, 0, 0}, Bytes{2, 0xff, 0xff, 0xff, 0xff}, Bytes{2, 0x80, 0, 0, 0}}) {
        std::istringstream in(text(body));
        EXPECT_TRUE(ModuleList::deserializeBinary(in, true)->getModules().empty());
    }
}

TEST(ModuleList, RoundTripKeepsOrderAndCopiesShareModules) {
    ModuleList list;
    list.addModule(std::make_shared<Module>("a", "1", 1, "x"));
    list.addModule(std::make_shared<Module>("b", "2", 2, "y"));
    std::istringstream in(text(written(list, false)));
    const auto back = ModuleList::deserializeBinary(in, false);
    ASSERT_EQ(2u, back->getModules().size());
    EXPECT_EQ("a", back->getModules()[0]->getName());
    EXPECT_EQ("b", back->getModules()[1]->getName());
    EXPECT_EQ(2, back->getModules()[1]->getType());

    // Copy construction shares the same Module pointers rather than cloning them, unlike
    // Module::getCopy.
    ModuleList shallow(list);
    EXPECT_EQ(list.getModules()[0].get(), shallow.getModules()[0].get());
}

TEST(ModuleList, LyingCountFailsAtTheFirstMissingModule) {
    // A count of two billion with one module behind it must fail, not
    // allocate room for two billion modules.
    ModuleList one;
    one.addModule(std::make_shared<Module>("a", "1", 1));
    Bytes body = written(one, true);
    // body[0] is the count's tag 2, so bytes 1 to 4 become 7f ff ff ff, which is 2147483647.
    body[1] = 0x7f;
    body[2] = body[3] = body[4] = 0xff;
    EXPECT_NE("", readFailure(body, [](std::istream& in) { ModuleList::deserializeBinary(in, true); }));
}

TEST(ModuleFile, EmptyDataGoesAsFlagZeroWithoutArray) {
    ModuleFile file("p", 8, 6);
    // Path "p", major 8, minor 6, then the single-byte item 1,0: a zero flag with no array after
    // it.
    const Bytes expected = {11, 0, 0, 0, 1, 'p', 2, 0, 0, 0, 8, 2, 0, 0, 0, 6, 1, 0};
    EXPECT_EQ(expected, written(file, true));
    std::istringstream in(text(expected));
    const auto back = ModuleFile::deserializeBinary(in, true);
    EXPECT_EQ("p", back->getPath());
    EXPECT_EQ(8, back->getMajor());
    EXPECT_EQ(6, back->getMinor());
    EXPECT_EQ(0u, back->getSize());
}

TEST(ModuleFile, DataRoundTripInBothByteOrders) {
    // NUL, space, newline, DEL and 0xff check that data bytes pass through unchanged in both
    // orders.
    const std::vector<char> data = {'\0', ' ', '\n', '\x7f', '\xff'};
    for (const bool order : {true, false}) {
        ModuleFile file("dir/f", 7, 5, data);
        std::istringstream in(text(written(file, order)));
        const auto back = ModuleFile::deserializeBinary(in, order);
        EXPECT_EQ(std::string(data.begin(), data.end()), std::string(back->getData(), back->getSize()));
        EXPECT_EQ(7, back->getMajor());
        EXPECT_EQ(5, back->getMinor());
    }
}

TEST(ModuleFile, FlagDecidesWhetherAnArrayFollows) {
    // Empty path, major 0, minor 0, then the single-byte tag 1; each case appends its own flag
    // byte after it.
    const Bytes head = {11, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const Bytes array = {6, 0, 0, 0, 2, 1, 'a', 'b'};
    struct Case {
        unsigned char flag;
        bool withArray;
        std::string data;
    };
    // A flag above 0 as a signed byte reads the array; 0x80 is negative.
    const std::vector<Case> cases = {{1, true, "ab"}, {2, true, "ab"}, {0, false, ""}, {0x80, false, ""}};
    for (const auto& c : cases) {
        Bytes body = head;
        body.push_back(c.flag);
        if (c.withArray) body.insert(body.end(), array.begin(), array.end());
        std::istringstream in(text(body));
        const auto back = ModuleFile::deserializeBinary(in, true);
        EXPECT_EQ(c.data, std::string(back->getData(), back->getSize())) << int(c.flag);
        // The read position must land exactly at the end. So flags 0 and 0x80 consume no array,
        // while flags 1 and 2 consume all eight array bytes.
        EXPECT_EQ(static_cast<std::streamoff>(body.size()), static_cast<std::streamoff>(in.tellg()));
    }
}

TEST(ModuleFile, ArrayWithoutElementsLeavesDataEmpty) {
    // Same head with flag 1; this array item still gives data of size 0 rather than a failure.
    const Bytes body = {11, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 1, 6, 0, 0, 0, 5, 0};
    std::istringstream in(text(body));
    EXPECT_EQ(0u, ModuleFile::deserializeBinary(in, true)->getSize());
}

TEST(ModuleFile, EveryTruncationIsRefused) {
    ModuleFile file("p", 1, 2, {'x', 'y', 'z'});
    const Bytes full = written(file, true);
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        const Bytes part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_NE("", readFailure(part, [](std::istream& in) { ModuleFile::deserializeBinary(in, true); })) << cut;
    }
}

class ModuleFileLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own TempFolder, and _dir keeps its path for write and for the FIFO
        // test.
        _folder.reset(new TempFolder());
        _dir = _folder->path();
    }
    // Releasing the folder here ends its lifetime before the next test's SetUp creates another.
    void TearDown() override { _folder.reset(); }

    std::string write(const std::string& name, const std::string& content) {
        // makeDirectory makes the folder path act as a directory, so name is appended beneath it
        // instead of replacing its last segment.
        const std::string path = Poco::Path(Poco::Path(_dir).makeDirectory(), name).toString();
        // The temporary ofstream is flushed and closed at the end of this statement, before the
        // path is returned and loaded.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::unique_ptr<TempFolder> _folder;
    std::string _dir;
};

TEST_F(ModuleFileLoad, KeepsEveryByteOnce) {
    // Contents are empty, whitespace only, with an embedded NUL and 0xff, and a 200000-byte body.
    // Loading twice must neither append nor duplicate.
    const std::vector<std::string> contents = {"", " \t\r\n \n", std::string("a\0b\xff", 4), std::string(200000, 'q')};
    for (const auto& content : contents) {
        // Every loop reuses the name "f", so each write replaces the previous content.
        ModuleFile file(write("f", content));
        file.loadData();
        file.loadData();
        EXPECT_EQ(content, std::string(file.getData(), file.getSize()));
    }
}

TEST_F(ModuleFileLoad, WhatIsNotARegularFileIsRefused) {
    const std::string fifo = Poco::Path(Poco::Path(_dir).makeDirectory(), "fifo").toString();
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    const std::string missing = Poco::Path(Poco::Path(_dir).makeDirectory(), "missing").toString();
    // A FIFO must be refused, not waited on until some writer opens it.
    for (const auto& path : {_dir, fifo, missing}) {
        ModuleFile file(path);
        EXPECT_THROW(file.loadData(), Poco::Exception) << path;
        EXPECT_EQ(0u, file.getSize()) << path;
    }
}

TEST_F(ModuleFileLoad, FailedLoadLeavesNoStaleData) {
    const std::string path = write("f", "data");
    ModuleFile file(path);
    file.loadData();
    ASSERT_EQ(4u, file.getSize());
    // Removing the file after a good load makes the second load fail, and the earlier 4 bytes must
    // not survive it.
    Poco::File(path).remove();
    EXPECT_THROW(file.loadData(), Poco::Exception);
    EXPECT_EQ(0u, file.getSize());
}
