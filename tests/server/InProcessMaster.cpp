#include "InProcessMaster.h"

#include <memory>

#include <gtest/gtest.h>

#include "master/MasterManager.h"
#include "model/Config.h"
#include "tests/support/CatalogueDatabase.h"

using namespace vexa_server;

namespace {

// Stops the registry's thread before the process takes its statics down.
class StopMaster : public ::testing::Environment {
public:
    void TearDown() override { MasterManager::getInstance()->stop(); }
};

::testing::Environment* const stopMaster = ::testing::AddGlobalTestEnvironment(new StopMaster);

}  // namespace

DataManager& processCatalogue() {
    static const CatalogueDatabase database;
    static DataManager* const catalogue = [] {
        Config::fallback().setString("db.path", database.path());
        DataManager* manager = DataManager::getInstance();
        manager->loadData();
        return manager;
    }();
    return *catalogue;
}

MasterMonitor& processRegistry() {
    static MasterMonitor* const registry = [] {
        // The stand-in engines report a device of major 7.
        Config::fallback().setInt("device.major", 3);
        return MasterManager::getInstance()->startWorker(std::make_unique<MasterMonitor>(1, 2, 3600, 1));
    }();
    return *registry;
}
