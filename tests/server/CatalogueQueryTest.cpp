#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "catalogue/DataManager.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/ModuleList.h"
#include "model/Response.h"
#include "server/ClientRequestHandlerFactory.h"
#include "SettledLog.h"

using namespace vexa_server;

namespace {

std::shared_ptr<Kernel> kernelOf(const std::string& module, int type, const std::string& name, int parameters) {
    auto kernel = std::make_shared<Kernel>(name, module, "1.0", type, name + " does things");
    for (int i = 0; i < parameters; ++i) {
        kernel->addParameter(std::make_shared<Parameter>("p" + std::to_string(i), i, 7, 2, "parameter"));
    }
    return kernel;
}

// The catalogue as the program serves it, on the client port in network
// byte order (and in the machine's order where a test asks). Each test keeps
// its modules under a name of its own.
class CatalogueQueries : public ::testing::Test {
protected:
    CatalogueQueries() : _module(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}

    // Adds the module (name of the test, version "1.0") with its kernels.
    void addModule(int type, const std::vector<std::shared_ptr<Kernel>>& kernels) {
        _catalogue.addModule(std::make_shared<Module>(_module, "1.0", type, "a module"));
        auto list = std::make_shared<KernelList>();
        for (const auto& kernel : kernels) list->addKernel(kernel);
        if (!kernels.empty()) _catalogue.addKernelList(list);
    }

    HttpReply get(const std::string& target, const std::string& method = "GET") const {
        return request(_server.port(), method, target);
    }

    DataManager& _catalogue = processCatalogue();
    const std::string _module;
    LoopbackServer _server{new ClientRequestHandlerFactory(true)};
};

}  // namespace

TEST_F(CatalogueQueries, ModuleListCarriesEveryModuleInBothByteOrders) {
    addModule(3, {});
    const std::size_t total = _catalogue.getModuleList()->getModules().size();
    for (const bool order : {true, false}) {
        LoopbackServer server(new ClientRequestHandlerFactory(order));
        const auto reply = envelopeOf(request(server.port(), "GET", "/binary/module_list"), order);
        ASSERT_FALSE(reply->getStatus()) << reply->getError();
        ASSERT_EQ(ENTITY_MODULE_LIST, reply->getEntityType());
        auto modules = std::dynamic_pointer_cast<ModuleList>(reply->getEntity());
        ASSERT_TRUE(modules);
        EXPECT_EQ(total, modules->getModules().size());
        int found = 0;
        for (const auto& module : modules->getModules()) {
            if (module->getName() != _module) continue;
            ++found;
            EXPECT_EQ("1.0", module->getVersion());
            EXPECT_EQ(3, module->getType());
            EXPECT_EQ("a module", module->getDescription());
        }
        EXPECT_EQ(1, found) << "order " << order;
    }
}

TEST_F(CatalogueQueries, JsonModuleListIsTheListsFormWithItsCount) {
    addModule(1, {});
    const auto modules = _catalogue.getModuleList();
    const HttpReply reply = get("/json/module_list");
    expectJsonHeaders(reply, std::to_string(modules->getModules().size()));
    EXPECT_EQ(modules->toJSON(), reply.body);
}

TEST_F(CatalogueQueries, KernelListHoldsTheModulesKernelsWithTheirParameters) {
    addModule(2, {kernelOf(_module, 2, "first", 2), kernelOf(_module, 2, "second", 0)});
    const auto reply = envelopeOf(get("/binary/kernel_list?module=" + _module + "&moduleVersion=1.0&moduleType=2"), true);
    ASSERT_FALSE(reply->getStatus()) << reply->getError();
    ASSERT_EQ(ENTITY_KERNEL_LIST, reply->getEntityType());
    auto kernels = std::dynamic_pointer_cast<KernelList>(reply->getEntity());
    ASSERT_TRUE(kernels);
    ASSERT_EQ(2u, kernels->getKernelList().size());
    EXPECT_EQ("first", kernels->getKernelList()[0]->getName());
    EXPECT_EQ(2u, kernels->getKernelList()[0]->getParameterList().size());
    EXPECT_EQ("second", kernels->getKernelList()[1]->getName());

    const HttpReply json = get("/json/kernel_list?module=" + _module + "&moduleVersion=1.0&moduleType=2");
    expectJsonHeaders(json, "2");
    EXPECT_EQ(_catalogue.getKernelList(_module, "1.0", 2)->toListJSON(), json.body);
}

TEST_F(CatalogueQueries, KernelListOfAModuleWithoutKernelsIsEmpty) {
    addModule(1, {});
    for (const std::string& module : {_module, std::string("no-such-module")}) {
        const std::string query = "?module=" + module + "&moduleVersion=1.0&moduleType=1";
        const auto reply = envelopeOf(get("/binary/kernel_list" + query), true);
        ASSERT_FALSE(reply->getStatus()) << reply->getError();
        ASSERT_EQ(ENTITY_KERNEL_LIST, reply->getEntityType());
        EXPECT_TRUE(std::dynamic_pointer_cast<KernelList>(reply->getEntity())->getKernelList().empty());

        const HttpReply json = get("/json/kernel_list" + query);
        expectJsonHeaders(json, "0");
        EXPECT_EQ("{\"error\":\"\",\"list\":[],\"status\":0}", json.body);
    }
}

TEST_F(CatalogueQueries, ModuleTypeIsReadAsALeadingNumber) {
    addModule(3, {kernelOf(_module, 3, "k", 1)});
    struct Case {
        std::string typeText;  // as written in the query
        std::size_t kernels;
    };
    const std::vector<Case> cases = {
        {"3", 1}, {"3x", 1}, {"%20%203", 1}, {"+3", 1}, {"03", 1},
        {"abc", 0},  // reads as 0: a valid type whose module has no such kernels
        {"2", 0},
    };
    for (const Case& c : cases) {
        const auto reply =
            envelopeOf(get("/binary/kernel_list?module=" + _module + "&moduleVersion=1.0&moduleType=" + c.typeText), true);
        ASSERT_FALSE(reply->getStatus()) << c.typeText << ": " << reply->getError();
        EXPECT_EQ(c.kernels, std::dynamic_pointer_cast<KernelList>(reply->getEntity())->getKernelList().size())
            << c.typeText;
    }
}

struct Refusal {
    std::string method;
    std::string query;
    std::string message;
};

TEST_F(CatalogueQueries, KernelListRefusalsComeInTheirOrder) {
    const std::string prefix = "Failed to get kernel list. ";
    const std::vector<Refusal> cases = {
        {"GET", "", prefix + "Module parameter is empty"},
        {"GET", "?moduleVersion=1.0&moduleType=1", prefix + "Module parameter is empty"},
        {"GET", "?module=m&moduleType=1", prefix + "ModuleVersion parameter is empty"},
        {"GET", "?module=m&moduleVersion=1.0", prefix + "ModuleType parameter is empty"},
        {"GET", "?module=m&moduleVersion=1.0&moduleType=", prefix + "ModuleType parameter is empty"},
        {"GET", "?module=m&moduleVersion=&moduleType=9", prefix + "ModuleVersion parameter is empty"},
        {"GET", "?module=m&moduleVersion=1.0&moduleType=5", prefix + "Incorrect ModuleType parameter"},
        {"GET", "?module=m&moduleVersion=1.0&moduleType=-1", prefix + "Incorrect ModuleType parameter"},
        {"GET", "?module=m&moduleVersion=1.0&moduleType=99999999999", prefix + "Incorrect ModuleType parameter"},
        {"GET", "?Module=m&moduleVersion=1.0&moduleType=1", prefix + "Module parameter is empty"},  // case counts
        {"POST", "?module=m&moduleVersion=1.0&moduleType=1", prefix + "Module parameter is empty"},
    };
    for (const Refusal& c : cases) {
        LogCapture log("KernelListRequestHandler");
        const auto binary = envelopeOf(get("/binary/kernel_list" + c.query, c.method), true);
        EXPECT_TRUE(binary->getStatus()) << c.query;
        EXPECT_EQ(c.message, binary->getError()) << c.method << " " << c.query;
        EXPECT_EQ(ENTITY_NONE, binary->getEntityType());

        const HttpReply json = get("/json/kernel_list" + c.query, c.method);
        EXPECT_EQ(200, json.status);
        EXPECT_EQ("application/json", json.header("Content-Type"));
        EXPECT_EQ(jsonError(c.message), json.body) << c.method << " " << c.query;

        EXPECT_EQ(2, log.count(Poco::Message::PRIO_ERROR, c.message)) << c.query;
        EXPECT_EQ(2, log.count(Poco::Message::PRIO_INFORMATION, "Kernel list request from client IP : 127.0.0.1"));
        EXPECT_EQ(0, log.count(Poco::Message::PRIO_INFORMATION,
                               "Kernel list request from client IP : 127.0.0.1 has been processed"));
    }
}

TEST_F(CatalogueQueries, KernelComesWithItsParameters) {
    addModule(1, {kernelOf(_module, 1, "scale", 3)});
    const std::string query = "?module=" + _module + "&moduleVersion=1.0&moduleType=1&kernel=scale";
    for (const bool order : {true, false}) {
        LoopbackServer server(new ClientRequestHandlerFactory(order));
        const auto reply = envelopeOf(request(server.port(), "GET", "/binary/kernel" + query), order);
        ASSERT_FALSE(reply->getStatus()) << reply->getError();
        ASSERT_EQ(ENTITY_KERNEL, reply->getEntityType());
        auto kernel = std::dynamic_pointer_cast<Kernel>(reply->getEntity());
        ASSERT_TRUE(kernel);
        EXPECT_EQ("scale", kernel->getName());
        EXPECT_EQ("scale does things", kernel->getDescription());
        EXPECT_EQ(_module, kernel->getModuleName());
        ASSERT_EQ(3u, kernel->getParameterList().size());
        EXPECT_EQ("p2", kernel->getParameterList()[2]->getName());
    }

    LogCapture log("KernelRequestHandler");
    const HttpReply json = get("/json/kernel" + query);
    expectJsonHeaders(json, "1");
    EXPECT_EQ(_catalogue.getKernel(_module, "1.0", 1, "scale")->toListJSON(), json.body);
    EXPECT_EQ(1, settledCount(log, Poco::Message::PRIO_INFORMATION,
                           "Kernel request from client IP : 127.0.0.1 has been processed", 1));
}

TEST_F(CatalogueQueries, KernelWithoutParametersHasABinaryFormButNoJsonForm) {
    addModule(1, {kernelOf(_module, 1, "bare", 0)});
    const std::string query = "?module=" + _module + "&moduleVersion=1.0&moduleType=1&kernel=bare";
    const auto binary = envelopeOf(get("/binary/kernel" + query), true);
    ASSERT_FALSE(binary->getStatus()) << binary->getError();
    EXPECT_EQ(ENTITY_KERNEL, binary->getEntityType());

    const HttpReply json = get("/json/kernel" + query);
    EXPECT_EQ(200, json.status);
    EXPECT_FALSE(json.has("X-Total-Count"));
    EXPECT_EQ(jsonError("Failed to process kernel request. Exception: Failed kernel serialize. Kernel parameters list "
                        "is empty"),
              json.body);
}

TEST_F(CatalogueQueries, KernelRefusalsComeInTheirOrder) {
    const std::string prefix = "Failed to get kernel. ";
    const std::vector<Refusal> cases = {
        {"GET", "", prefix + "Module parameter is empty"},
        {"GET", "?moduleVersion=1.0&moduleType=1", prefix + "Module parameter is empty"},  // kernel missing too
        {"GET", "?module=m&moduleType=1&kernel=k", prefix + "ModuleVersion parameter is empty"},
        {"GET", "?module=m&moduleVersion=1.0&kernel=k", prefix + "ModuleType parameter is empty"},
        {"GET", "?module=m&moduleVersion=1.0&moduleType=7", prefix + "Kernel name parameter is empty"},
        {"GET", "?module=m&moduleVersion=1.0&moduleType=7&kernel=k", prefix + "Incorrect ModuleType parameter"},
        {"GET", "?module=m&moduleVersion=1.0&moduleType=-2&kernel=k", prefix + "Incorrect ModuleType parameter"},
        {"POST", "?module=m&moduleVersion=1.0&moduleType=1&kernel=k", prefix + "Module parameter is empty"},
    };
    for (const Refusal& c : cases) {
        LogCapture log("KernelRequestHandler");
        const auto binary = envelopeOf(get("/binary/kernel" + c.query, c.method), true);
        EXPECT_TRUE(binary->getStatus()) << c.query;
        EXPECT_EQ(c.message, binary->getError()) << c.method << " " << c.query;

        const HttpReply json = get("/json/kernel" + c.query, c.method);
        EXPECT_EQ(jsonError(c.message), json.body) << c.method << " " << c.query;

        EXPECT_EQ(2, log.count(Poco::Message::PRIO_ERROR, c.message)) << c.query;
        EXPECT_EQ(0, log.count(Poco::Message::PRIO_INFORMATION,
                               "Kernel request from client IP : 127.0.0.1 has been processed"));
    }
}

TEST_F(CatalogueQueries, MissingKernelIsNamedWithTheTypeAsSent) {
    addModule(1, {kernelOf(_module, 1, "present", 1)});
    struct Case {
        std::string query;
        std::string message;
    };
    const std::string where = " module: " + _module + " moduleVersion: 1.0 moduleType: ";
    const std::vector<Case> cases = {
        {"?module=" + _module + "&moduleVersion=1.0&moduleType=01&kernel=absent",
         "Can not find kernel name: absent" + where + "01"},
        {"?module=" + _module + "&moduleVersion=1.0&moduleType=1x&kernel=absent",
         "Can not find kernel name: absent" + where + "1x"},
        {"?module=" + _module + "&moduleVersion=1.0&moduleType=2&kernel=present",  // another type
         "Can not find kernel name: present" + where + "2"},
        {"?module=" + _module + "&moduleVersion=1.0&moduleType=1&kernel=Present",  // names are case-sensitive
         "Can not find kernel name: Present" + where + "1"},
    };
    for (const Case& c : cases) {
        LogCapture log("KernelRequestHandler");
        const auto binary = envelopeOf(get("/binary/kernel" + c.query), true);
        EXPECT_TRUE(binary->getStatus());
        EXPECT_EQ(c.message, binary->getError());
        EXPECT_EQ(jsonError(c.message), get("/json/kernel" + c.query).body);
        // Not a refusal: the request still counts as processed.
        EXPECT_EQ(2, log.count(Poco::Message::PRIO_ERROR, c.message));
        EXPECT_EQ(2, settledCount(log, Poco::Message::PRIO_INFORMATION,
                               "Kernel request from client IP : 127.0.0.1 has been processed", 2));
    }
}
