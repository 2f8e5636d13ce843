/*
 * Tests TaskList's in-memory behaviour and its binary encoding, and how Job and TaskList read
 * their global values. sampleList builds a list with three global values of different types and
 * two tasks from sampleTask, and decodeList feeds bytes to TaskList::deserializeBinary.
 * bodyWithGlobals writes a head with no tasks by hand, followed by chosen type-tagged globals, so
 * tests can inject repeated names or bad type bytes. The checks cover memory totals, duplicate
 * names, zero dimensions, copying, a fixed head encoding, round trips in both byte orders and
 * every truncation.
 */
#include <cstring>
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
#include "model/TaskList.h"
#include "model/ValueDouble.h"
#include "model/ValueInt.h"
#include "model/ValueIntArray.h"
#include "tests/model/CodecTestUtil.h"

using namespace vexa_server;
using codec_test::bytesOf;
using codec_test::failureOf;

namespace {

// Each task has one kernel with one input parameter bound to the global value named "g", which
// matches the ValueInt that sampleList adds.
std::shared_ptr<Task> sampleTask(const std::string& name) {
    auto kernel = std::make_shared<Kernel>("scale", "blas", "2", 2, "");
    auto parameter = std::make_shared<Parameter>("v", 0, 2, PARAMETER_TYPE_INPUT, "");
    parameter->setGlobalValue("g");
    kernel->addParameter(parameter);
    return std::make_shared<Task>(name, kernel, 1, 1, 1, 32, 1, 1, 0);
}

std::shared_ptr<TaskList> sampleList() {
    // The grid is 3x2x1, the block is 64x4x1 and shared memory is 512; the round-trip test reads
    // back these seven numbers in this order.
    auto list = std::make_shared<TaskList>(7, "job", "0f1e2d3c-0000-4000-8000-000000000001", 3, 2, 1, 64, 4, 1,
                                           512, TASK_LIST_CONCURRENT);
    const int ints[] = {5, 6, 7, 8};
    list->addGlobalValue(std::make_shared<ValueInt>(11, "g"));
    list->addGlobalValue(std::make_shared<ValueIntArray>(ints, 4, "a"));
    list->addGlobalValue(std::make_shared<ValueDouble>(0.5, "d"));
    // The second argument is the task's memory size. 100 and 28 add up to the 128 that
    // StartsEmptyAndSumsTaskSizes expects from getGlobalMemorySize.
    list->addTask(sampleTask("t1"), 100);
    list->addTask(sampleTask("t2"), 28);
    return list;
}

std::shared_ptr<TaskList> decodeList(const std::string& bytes, bool networkByteOrder) {
    std::istringstream in(bytes);
    return TaskList::deserializeBinary(in, networkByteOrder);
}

// A Job or TaskList head with no tasks, followed by the given global values
// written as type byte and value form, each with its own type byte.
std::string bodyWithGlobals(bool jobForm, const std::vector<std::pair<char, std::shared_ptr<Value>>>& globals) {
    std::ostringstream out;
    {
        BinaryParser parser(out, true);
        // The Job form is a name, eight ints and a zero byte. The TaskList form is a 64-bit id,
        // name, uuid, a zero byte and seven ints. Every int is 1, so no dimension is zero and the
        // head itself is accepted.
        if (jobForm) {
            parser.serialize(std::string("j"));
            for (int i = 0; i < 8; ++i) parser.serialize(1);
            parser.serialize(static_cast<char>(0));
        } else {
            parser.serialize(std::int64_t(1));
            parser.serialize(std::string("j"));
            parser.serialize(std::string("u"));
            parser.serialize(static_cast<char>(0));
            for (int i = 0; i < 7; ++i) parser.serialize(1);
        }
        // The global count always equals the number of pairs written after it, so only the pairs'
        // contents can make the read fail.
        parser.serialize(static_cast<int>(globals.size()));
    }
    for (const auto& g : globals) {
        // The type byte comes from the pair, not from the value, so a test can announce a type
        // that disagrees with the value's own encoding.
        BinaryParser(out, true).serialize(g.first);
        g.second->serializeBinary(out, true);
    }
    // A final zero int ends the body after the globals.
    BinaryParser(out, true).serialize(0);
    return out.str();
}

}  // namespace

TEST(TaskList, StartsEmptyAndSumsTaskSizes) {
    TaskList list(1, "job", "uuid", 1, 1, 1, 1, 1, 1, 0, TASK_LIST_ORDINARY);
    // A new list reports zero memory and holds no tasks and no globals.
    EXPECT_EQ(0, list.getGlobalMemorySize());
    EXPECT_TRUE(list.getTaskList().empty());
    EXPECT_TRUE(list.getGlobalValues().empty());
    list.addTask(sampleTask("a"), 100);
    list.addTask(sampleTask("b"), 28);
    EXPECT_EQ(128, list.getGlobalMemorySize());
    EXPECT_EQ(2u, list.getTaskList().size());
}

TEST(TaskList, AddGlobalValueKeepsTheFirstOfAName) {
    TaskList list(1, "job", "uuid", 1, 1, 1, 1, 1, 1, 0, TASK_LIST_ORDINARY);
    auto first = std::make_shared<ValueInt>(1, "g");
    list.addGlobalValue(first);
    // The second value under the same name is dropped without error; the map keeps one entry, and
    // it is the first pointer.
    list.addGlobalValue(std::make_shared<ValueInt>(2, "g"));
    EXPECT_EQ(1u, list.getGlobalValues().size());
    EXPECT_EQ(first, list.getGlobalValue("g"));
    // An unknown name gives a null pointer rather than throwing.
    EXPECT_FALSE(list.getGlobalValue("h"));
}

TEST(TaskList, ZeroDimensionIsSeenInEachPlace) {
    for (int zero = 0; zero < 6; ++zero) {
        int d[6] = {1, 1, 1, 1, 1, 1};
        d[zero] = 0;
        // Each pass sets a different one of the six grid and block dimensions to zero, so
        // hasZeroDimension must check every position.
        TaskList list(1, "j", "u", d[0], d[1], d[2], d[3], d[4], d[5], 0, 0);
        EXPECT_TRUE(list.hasZeroDimension()) << zero;
    }
    EXPECT_FALSE(TaskList(1, "j", "u", 1, 1, 1, 1, 1, 1, 0, 0).hasZeroDimension());
}

TEST(TaskList, CopySharesTasksAndStartsWithoutGlobals) {
    auto list = sampleList();
    TaskList copy(*list);
    EXPECT_EQ(7, copy.getGroupId());
    EXPECT_EQ("job", copy.getJobName());
    EXPECT_EQ(list->getJobUuid(), copy.getJobUuid());
    EXPECT_EQ(TASK_LIST_CONCURRENT, copy.getType());
    EXPECT_EQ(512, copy.getSharedMemory());
    // The vectors of shared pointers are compared, so the copy must hold the very same task
    // objects, not new ones.
    EXPECT_EQ(list->getTaskList(), copy.getTaskList());
    // The copy constructor carries over neither the global values nor the memory total.
    EXPECT_TRUE(copy.getGlobalValues().empty());
    EXPECT_EQ(0, copy.getGlobalMemorySize());
}

TEST(TaskList, HeadHasGoldenBytes) {
    TaskList list(7, "ab", "cd", 1, 1, 1, 1, 1, 1, 0, 1);
    const std::string bytes = bytesOf(list, true);
    // The expected head is compared byte for byte with the start of the network-order encoding.
    // Any change to the order or width of the head fields breaks this check.
    const std::string head{3, 0, 0, 0, 0, 0, 0, 0, 7, 11, 0, 0, 0, 2, 'a', 'b', 11, 0, 0, 0, 2, 'c', 'd', 1, 1};
    EXPECT_EQ(head, bytes.substr(0, head.size()));
}

TEST(TaskList, RoundTripsInBothByteOrders) {
    for (bool network : {true, false}) {
        auto list = sampleList();
        auto read = decodeList(bytesOf(*list, network), network);
        EXPECT_EQ(7, read->getGroupId());
        EXPECT_EQ(list->getJobName(), read->getJobName());
        EXPECT_EQ(list->getJobUuid(), read->getJobUuid());
        EXPECT_EQ(TASK_LIST_CONCURRENT, read->getType());
        EXPECT_EQ((std::vector<int>{3, 2, 1, 64, 4, 1, 512}),
                  (std::vector<int>{read->getGridDimX(), read->getGridDimY(), read->getGridDimZ(),
                                    read->getBlockDimX(), read->getBlockDimY(), read->getBlockDimZ(),
                                    read->getSharedMemory()}));
        // The values go out in the map's order, so compare them by name.
        ASSERT_EQ(list->getGlobalValues().size(), read->getGlobalValues().size());
        for (const auto& entry : list->getGlobalValues()) {
            auto value = read->getGlobalValue(entry.first);
            ASSERT_TRUE(value) << entry.first;
            EXPECT_EQ(static_cast<int>(entry.second->getDataType()), static_cast<int>(value->getDataType()));
            ASSERT_EQ(entry.second->getSize(), value->getSize());
            EXPECT_EQ(0, std::memcmp(entry.second->getData(), value->getData(), value->getSize()));
        }
        ASSERT_EQ(2u, read->getTaskList().size());
        EXPECT_EQ("t1", read->getTaskList()[0]->getName());
        EXPECT_EQ("t2", read->getTaskList()[1]->getName());
        // Decoded tasks get new uuids instead of the ones that were sent, so a matching uuid fails
        // this check.
        EXPECT_NE(list->getTaskList()[0]->getUuid(), read->getTaskList()[0]->getUuid());
        // The memory total stays on the master.
        EXPECT_EQ(0, read->getGlobalMemorySize());
    }
}

TEST(TaskList, EveryPrefixOfABodyFailsCleanly) {
    const std::string bytes = bytesOf(*sampleList(), false);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        std::shared_ptr<TaskList> read;
        // read is assigned only if the decode returns, so a null read after the throw proves no
        // partial list escapes.
        EXPECT_THROW(read = decodeList(bytes.substr(0, length), false), Poco::Exception) << length;
        EXPECT_FALSE(read);
    }
}

TEST(GlobalValues, RepeatedNameFailsAJobButATaskListKeepsTheFirst) {
    const std::vector<std::pair<char, std::shared_ptr<Value>>> twice = {
        {2, std::make_shared<ValueInt>(1, "g")}, {2, std::make_shared<ValueInt>(2, "g")}};
    // Job rejects the second "g" with a fixed message, while TaskList's reader keeps the first
    // value, 1, and drops the other.
    EXPECT_EQ("Failed add global value. Global value with this name already exist", failureOf([&] {
                  std::istringstream in(bodyWithGlobals(true, twice));
                  Job::deserializeBinary(in, true);
              }));
    auto list = decodeList(bodyWithGlobals(false, twice), true);
    ASSERT_EQ(1u, list->getGlobalValues().size());
    EXPECT_EQ(1, std::dynamic_pointer_cast<ValueInt>(list->getGlobalValue("g"))->getValue());
}

TEST(GlobalValues, TypeByteOutsideTheDataTypesIsRefused) {
    // Type bytes 0, 12 and -1 are all outside the accepted data types. Job and TaskList must each
    // refuse them with their own message.
    for (char type : {char(0), char(12), char(-1)}) {
        const std::vector<std::pair<char, std::shared_ptr<Value>>> globals = {
            {type, std::make_shared<ValueInt>(1, "g")}};
        EXPECT_EQ("Failed deserialize job object. Incorrect global value type", failureOf([&] {
                      std::istringstream in(bodyWithGlobals(true, globals));
                      Job::deserializeBinary(in, true);
                  })) << int(type);
        EXPECT_EQ("Failed deserialize TaskList object. Incorrect global value type",
                  failureOf([&] { decodeList(bodyWithGlobals(false, globals), true); }))
            << int(type);
    }
}

TEST(GlobalValues, TypeByteThatDisagreesWithTheValueFailsInTheCodec) {
    // An Int value announced as a Long meets the codec's tag check.
    const std::vector<std::pair<char, std::shared_ptr<Value>>> globals = {{3, std::make_shared<ValueInt>(1, "g")}};
    // This failure is raised by the value's reader rather than by the list's type check, so only
    // the exception class is checked.
    EXPECT_THROW(decodeList(bodyWithGlobals(false, globals), true), Poco::Exception);
}
