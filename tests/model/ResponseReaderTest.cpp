/*
 * Checks Response::deserializeBinary, which reads a status char, an error text and an entity type
 * char, then the body of that entity type. Every known type is written and read back in both byte
 * orders, and the reader must stop exactly at the envelope's end. Unknown types keep their number
 * and read nothing more, and every truncated or foreign input throws a Poco::Exception. The
 * ReplyBudget fixture checks that bare counts in one reply share a single max.request.size budget,
 * apart from what the reply's objects cost.
 */
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "model/BinaryParser.h"
#include "model/Device.h"
#include "model/DeviceList.h"
#include "model/EngineSystemInfo.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/JobStatusList.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleFile.h"
#include "model/ModuleList.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "model/ReadBudget.h"
#include "model/Response.h"
#include "tests/support/BareCountReply.h"
#include "tests/support/ConfigKey.h"

using namespace vexa_server;

namespace {

// Serializes a whole envelope, with its entity, in the given byte order.
std::string envelopeBytes(Response& response, bool networkByteOrder) {
    std::ostringstream out;
    response.serializeBinary(out, networkByteOrder);
    return out.str();
}

// Writes only the three header items in envelope order, so tests can choose any type byte and
// leave the body out.
std::string headerBytes(char status, const std::string& error, char type, bool networkByteOrder) {
    std::ostringstream out;
    BinaryParser items(out, networkByteOrder);
    items.serialize(status);
    items.serialize(error);
    items.serialize(type);
    return out.str();
}

// One entity type: a sample entity and a check that the reader made the
// right class with the sample's content.
struct EntityCase {
    // The entity type code written into the envelope.
    int type;
    // Builds a sample entity with a few set fields.
    std::function<std::shared_ptr<Entity>()> make;
    // Checks both the class and some fields read back.
    std::function<bool(const std::shared_ptr<Entity>&)> check;
};

const std::vector<EntityCase>& entityCases() {
    // Listed in type order 1 to 12. The test below relies on that order to prove every type from 1
    // to 12 is covered.
    static const std::vector<EntityCase> cases = {
        {ENTITY_DEVICE,
         [] {
             auto d = std::make_shared<Device>(5);
             d->setMajor(8);
             return d;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto d = std::dynamic_pointer_cast<Device>(e);
             return d && d->getId() == 5 && d->getMajor() == 8;
         }},
        {ENTITY_DEVICE_LIST,
         [] {
             auto l = std::make_shared<DeviceList>();
             l->addDevice(std::make_shared<Device>(1));
             l->addDevice(std::make_shared<Device>(2));
             return l;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto l = std::dynamic_pointer_cast<DeviceList>(e);
             return l && l->getDeviceList().size() == 2 && l->getDeviceList()[1]->getId() == 2;
         }},
        {ENTITY_JOB_RESULT,
         [] {
             auto j = std::make_shared<JobResult>("job", "u-9");
             j->addTaskResult(std::make_shared<TaskResult>("t", "u-10"));
             return j;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto j = std::dynamic_pointer_cast<JobResult>(e);
             return j && j->getUuid() == "u-9" && j->getTaskResultList()->getTaskResultList().size() == 1;
         }},
        {ENTITY_JOB_STATUS,
         [] {
             auto j = std::make_shared<JobStatus>("job", "u-1");
             j->setExecutionStatus(2);
             j->addTaskStatus(std::make_shared<TaskStatus>("t", "u-2"));
             return j;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto j = std::dynamic_pointer_cast<JobStatus>(e);
             return j && j->getUuid() == "u-1" && j->getExecutionStatus() == 2;
         }},
        {ENTITY_JOB_STATUS_LIST,
         [] {
             auto l = std::make_shared<JobStatusList>();
             l->addJobStatus(std::make_shared<JobStatus>("a", "1"));
             l->addJobStatus(std::make_shared<JobStatus>("b", "2"));
             return l;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto l = std::dynamic_pointer_cast<JobStatusList>(e);
             return l && l->getJobStatusList().size() == 2 && l->getJobStatusList()[1]->getJobName() == "b";
         }},
        {ENTITY_KERNEL, [] { return std::make_shared<Kernel>("saxpy", "blas", "1.0", 1, "d"); },
         [](const std::shared_ptr<Entity>& e) {
             auto k = std::dynamic_pointer_cast<Kernel>(e);
             return k && k->getName() == "saxpy" && k->getModuleName() == "blas";
         }},
        {ENTITY_KERNEL_LIST,
         [] {
             auto l = std::make_shared<KernelList>();
             l->addKernel(std::make_shared<Kernel>("k", "m", "1", 1, ""));
             return l;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto l = std::dynamic_pointer_cast<KernelList>(e);
             return l && l->getKernelList().size() == 1 && l->getKernelList()[0]->getName() == "k";
         }},
        {ENTITY_MODULE, [] { return std::make_shared<Module>("blas", "1.0", 2, "d"); },
         [](const std::shared_ptr<Entity>& e) {
             auto m = std::dynamic_pointer_cast<Module>(e);
             return m && m->getName() == "blas" && m->getType() == 2;
         }},
        {ENTITY_MODULE_LIST,
         [] {
             auto l = std::make_shared<ModuleList>();
             l->addModule(std::make_shared<Module>("a", "1", 1));
             return l;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto l = std::dynamic_pointer_cast<ModuleList>(e);
             return l && l->getModules().size() == 1 && l->getModules()[0]->getName() == "a";
         }},
        {ENTITY_TASK_GROUP_RESULT_LIST,
         [] {
             auto l = std::make_shared<TaskGroupResultList>(42, "job", "u-3");
             l->addTaskResult(std::make_shared<TaskResult>("t", "u-4"));
             l->addTaskStatus(std::make_shared<TaskStatus>("t", "u-4"));
             return l;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto l = std::dynamic_pointer_cast<TaskGroupResultList>(e);
             return l && l->getGroupId() == 42 && l->getJobUuid() == "u-3" && l->getTaskResultList().size() == 1 &&
                    l->getTaskStatusList().size() == 1;
         }},
        {ENTITY_ENGINE_SYSTEM_INFO,
         [] {
             auto i = std::make_shared<EngineSystemInfo>(7070, "2.0");
             i->setNumberOfTask(4);
             return i;
         },
         [](const std::shared_ptr<Entity>& e) {
             auto i = std::dynamic_pointer_cast<EngineSystemInfo>(e);
             return i && i->getPort() == 7070 && i->getNumberOfTask() == 4;
         }},
        {ENTITY_MODULE_FILE,
         [] { return std::make_shared<ModuleFile>("m/k.ptx", 7, 5, std::vector<char>{'p', 't', 'x'}); },
         [](const std::shared_ptr<Entity>& e) {
             auto f = std::dynamic_pointer_cast<ModuleFile>(e);
             return f && f->getPath() == "m/k.ptx" && f->getSize() == 3;
         }},
    };
    return cases;
}

}  // namespace

TEST(ResponseReader, FailedEnvelopeOfTwelveBytes) {
    // A twelve-byte envelope whose error text is "abc" and which has no entity.
    const std::string bytes = {1, 1, 11, 0, 0, 0, 3, 'a', 'b', 'c', 1, 0};
    std::istringstream in(bytes);
    auto response = Response::deserializeBinary(in, true);
    // True status marks a failed envelope.
    EXPECT_TRUE(response->getStatus());
    EXPECT_EQ("abc", response->getError());
    EXPECT_EQ(ENTITY_NONE, response->getEntityType());
    EXPECT_FALSE(response->getEntity());
    // Reaching end of stream shows the reader consumed all twelve bytes and nothing beyond.
    EXPECT_EQ(std::char_traits<char>::eof(), in.peek());
}

TEST(ResponseReader, EveryEntityTypeReadsItsClassInBothOrders) {
    std::vector<int> types;
    for (const auto& c : entityCases()) types.push_back(c.type);
    // Fails if a type is added, dropped or listed out of order.
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), types);
    for (const auto& c : entityCases()) {
        for (bool order : {true, false}) {
            Response written(c.type, c.make());
            // The trailing "next" must be left unread, which shows the reader stops exactly at the
            // end of each entity body.
            std::istringstream in(envelopeBytes(written, order) + "next");
            auto read = Response::deserializeBinary(in, order);
            // A Response built from a type and entity has a false status.
            EXPECT_FALSE(read->getStatus());
            EXPECT_EQ(c.type, read->getEntityType());
            EXPECT_TRUE(c.check(read->getEntity())) << "type " << c.type << " order " << order;
            std::string rest;
            in >> rest;
            EXPECT_EQ("next", rest) << "type " << c.type;
        }
    }
}

TEST(ResponseReader, FailedEnvelopeStillHasItsEntityRead) {
    Response written(ENTITY_DEVICE, std::make_shared<Device>(3));
    // Marks the envelope failed while it still carries a device.
    written.setStatus(true);
    written.setError("partly");
    std::istringstream in(envelopeBytes(written, false));
    auto read = Response::deserializeBinary(in, false);
    EXPECT_TRUE(read->getStatus());
    EXPECT_EQ("partly", read->getError());
    // A failed status does not stop the reader from reading the entity that follows.
    ASSERT_TRUE(std::dynamic_pointer_cast<Device>(read->getEntity()));
}

TEST(ResponseReader, UnknownTypeKeepsTheTypeAndReadsNoFurther) {
    // The type is cast to char, so -1 and -128 check that the type byte is read as signed and kept
    // as such.
    for (int type : {13, 14, 100, 127, -1, -128}) {
        std::istringstream in(headerBytes(0, "", static_cast<char>(type), true) + "rest");
        auto read = Response::deserializeBinary(in, true);
        EXPECT_EQ(type, read->getEntityType());
        // No entity is made for an unknown type, and the bytes after the header are left in the
        // stream.
        EXPECT_FALSE(read->getEntity()) << type;
        std::string rest;
        in >> rest;
        EXPECT_EQ("rest", rest) << type;
    }
}

TEST(ResponseReader, EntityTypeWithoutItsBodyFails) {
    // The header names a job status but the stream ends there. The failure comes from the first
    // text the job status reader expects.
    std::istringstream in(headerBytes(0, "", ENTITY_JOB_STATUS, true));
    try {
        Response::deserializeBinary(in, true);
        FAIL() << "a missing entity body was accepted";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ("Failed string value binary deserialize. Incorrect data type", e.message());
    }
}

TEST(ResponseReader, HtmlPageFailsInTheFirstItem) {
    // Text that is not an envelope fails at the very first item, the status char.
    std::istringstream in("<html><body>404 Not Found</body></html>");
    try {
        Response::deserializeBinary(in, true);
        FAIL() << "an HTML page was read as an envelope";
    } catch (const Poco::Exception& e) {
        EXPECT_EQ("Failed char value binary deserialize. Incorrect data type", e.message());
    }
}

TEST(ResponseReader, EveryCutFails) {
    for (const auto& c : entityCases()) {
        for (bool order : {true, false}) {
            Response written(c.type, c.make());
            written.setError("msg");
            const std::string whole = envelopeBytes(written, order);
            // Every proper prefix, from the empty one upward, must throw rather than return a
            // partial Response.
            for (std::size_t cut = 0; cut < whole.size(); ++cut) {
                std::istringstream in(whole.substr(0, cut));
                EXPECT_THROW(Response::deserializeBinary(in, order), Poco::Exception)
                    << "type " << c.type << " cut at " << cut;
            }
        }
    }
}

// A reply read outside any request: the bare counts of the whole envelope
// are held to one budget of "max.request.size", never each on its own, and
// apart from what its objects cost.
class ReplyBudget : public ::testing::Test {
protected:
    // 1 MiB, set as max.request.size for each test through _limit.
    static constexpr int kBudget = 1 << 20;
    vexa_test::ConfigKey _limit{"max.request.size", std::to_string(kBudget)};

    // Reads a reply whose kernel has the given number of bare-count parameters of bytesEach bytes
    // each. Returns "read N" on success, "no kernel" if the entity is not a Kernel, or the
    // exception message.
    static std::string read(int parameters, int bytesEach) {
        std::istringstream in(vexa_test::BareCountReply::bytes(parameters, bytesEach, true));
        try {
            auto reply = Response::deserializeBinary(in, true);
            auto kernel = std::dynamic_pointer_cast<Kernel>(reply->getEntity());
            if (!kernel) return "no kernel";
            return "read " + std::to_string(kernel->getParameterList().size());
        } catch (const Poco::Exception& e) {
            return e.message();
        }
    }

    // What the objects of a reply of so many parameters cost the budget,
    // with bare counts large enough to be mapped, which it does not pay for.
    static std::uint64_t objects(int parameters) {
        // The 2^30 budget is ample, so the read succeeds and the amount used is what its objects
        // cost.
        const std::uint64_t ample = std::uint64_t(1) << 30;
        ReadBudget::Scope budget(ample);
        // kBudget / 4 is 256 KiB, a size the comment above counts as mapped, so only the objects
        // are charged.
        EXPECT_EQ("read " + std::to_string(parameters), read(parameters, kBudget / 4));
        return ample - ReadBudget::remaining();
    }
};

TEST_F(ReplyBudget, BareCountsOfOneEnvelopeShareTheBudget) {
    const std::string refused = "Failed deserialize kernel parameter value. Array length exceeds the request size";
    const std::string overBudget = "Failed binary deserialize. Message needs more memory than max.request.size allows";
    const struct {
        int parameters;
        int bytesEach;
        std::string expected;
    } cases[] = {
        {4, kBudget / 4, "read 4"},      // the budget, whatever the objects read cost
        {4, kBudget / 4 + 1, refused},   // each far below it, together just over
        {1, kBudget, "read 1"},
        {1, kBudget + 1, refused},
        // Heap buffers, resident once made: charged beside the objects.
        {1000, kBudget / 2000, "read 1000"},
        {1000, kBudget / 1000, overBudget},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, read(c.parameters, c.bytesEach)) << c.parameters << " x " << c.bytesEach;
        // The budget the envelope opened for itself is closed again after every read, whether it
        // succeeded or failed.
        EXPECT_FALSE(ReadBudget::isOpen());
    }
    // Each envelope has a budget of its own: the one before left nothing behind.
    EXPECT_EQ("read 4", read(4, kBudget / 4));
}

TEST_F(ReplyBudget, EnvelopeInsideAnOpenBudgetDrawsOnIt) {
    // The objects of a two-parameter reply, measured under their own ample budget.
    const std::uint64_t objects = ReplyBudget::objects(2);
    // An open scope makes the reads below draw on it instead of opening their own.
    ReadBudget::Scope request(kBudget);
    EXPECT_EQ("read 2", read(2, kBudget / 4));
    // The zero-filled buffers take nothing from what remains of the budget,
    // but all those read inside it together stay within its size.
    EXPECT_EQ(std::uint64_t(kBudget) - objects, ReadBudget::remaining());
    // A second pair brings the bare counts read in this scope to 4 × 256 KiB, exactly the budget,
    // so they still fit.
    EXPECT_EQ("read 2", read(2, kBudget / 4));
    // With the budget's size used up by bare counts, even one more byte is refused.
    EXPECT_EQ("Failed deserialize kernel parameter value. Array length exceeds the request size", read(1, 1));
}

TEST_F(ReplyBudget, NegativeLimitFailsTheRead) {
    vexa_test::ConfigKey negative("max.request.size", "-1");
    // A negative limit makes the read fail with a message that quotes the configured value.
    EXPECT_EQ("Incorrect max.request.size: -1", read(1, 1));
}
