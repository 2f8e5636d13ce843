// The client library called from an application's own global objects, while
// the program's globals are still being made. This program links the
// library after its own objects, so its globals are made before any of the
// library's: whatever the calls use must not depend on that order.
#include <memory>
#include <string>
#include <vector>

#include <Poco/Exception.h>
#include <gtest/gtest.h>

#include "client/VexaManager.h"
#include "model/EntityType.h"
#include "tests/client/ClientTestUtil.h"
#include "tests/client/ScriptedMaster.h"

namespace {

using clienttest::envelope;

// Calls a stand-in master from its constructor and keeps what came of it.
struct CallsBeforeMain {
    CallsBeforeMain() {
        ScriptedMaster master;
        vexa::VexaManager manager("127.0.0.1", master.port(), "user", "password", 10, true);

        auto modules = std::make_shared<vexa::ModuleList>();
        modules->addModule(std::make_shared<vexa::Module>("linear", "1.0", 1, "vectors"));
        master.setReply(envelope(false, "", vexa::ENTITY_MODULE_LIST, modules, true));
        try {
            auto got = manager.getModuleList();
            moduleCount = got ? static_cast<int>(got->getModules().size()) : 0;
        } catch (const Poco::Exception& e) {
            moduleListFailure = e.displayText();
        }

        master.setReply(envelope(true, "Can not find JobStatus", vexa::ENTITY_NONE, nullptr, true));
        try {
            manager.getJobStatus("u-1");
        } catch (const Poco::Exception& e) {
            jobStatusFailure = e.message();
        }

        for (const auto& request : master.requests()) targets.push_back(request.target);
    }

    int moduleCount = -1;
    std::string moduleListFailure;
    std::string jobStatusFailure;
    std::vector<std::string> targets;
};

const CallsBeforeMain gCalls;

TEST(ClientBeforeMain, CallsSendTheirPathsAndReportWithTheirContexts) {
    EXPECT_EQ("", gCalls.moduleListFailure);
    EXPECT_EQ(1, gCalls.moduleCount);
    EXPECT_EQ("Failed load job status Error: Can not find JobStatus", gCalls.jobStatusFailure);
    EXPECT_EQ((std::vector<std::string>{"/binary/module_list", "/binary/job_status?uuid=u-1"}), gCalls.targets);
}

}  // namespace
