#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HttpTestSupport.h"
#include "InProcessMaster.h"
#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/ModuleList.h"
#include "model/Response.h"
#include "server/ClientRequestHandlerFactory.h"

using namespace vexa_server;

namespace {

std::shared_ptr<Response> envelopeOf(const HttpReply& reply, bool networkByteOrder) {
    std::istringstream in(reply.body);
    return Response::deserializeBinary(in, networkByteOrder);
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
