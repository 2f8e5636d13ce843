// The catalogue at the size of a large installation: 1,000 modules with 10
// kernels of 8 parameters each, in a real SQLite file.
#include <memory>
#include <string>

#include <Poco/Data/Session.h>
#include <Poco/Data/Transaction.h>
#include <benchmark/benchmark.h>

#include "catalogue/DataManager.h"
#include "model/Config.h"
#include "model/Parameter.h"
#include "tests/support/CatalogueDatabase.h"

using namespace vexa_server;
using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::now;

namespace {

constexpr int kModules = 1000;
constexpr int kKernels = 10;
constexpr int kParameters = 8;

std::string moduleName(int i) { return "module" + std::to_string(i); }

// One database for the whole run, filled directly with SQL in one
// transaction (filling it through the catalogue would reload it 1,000 times).
class Fixture {
public:
    Fixture() {
        const std::string& path = _database.path();
        Poco::Data::Session session("SQLite", path);
        Poco::Data::Transaction transaction(session);
        for (int m = 0; m < kModules; ++m) {
            const std::string module = moduleName(m);
            session << "INSERT INTO module (name, version, type, description) VALUES (?, '1.0', 1, 'module')",
                bind(module), now;
            for (int k = 0; k < kKernels; ++k) {
                const std::string kernel = "kernel" + std::to_string(k);
                session << "INSERT INTO kernel (name, module, module_version, module_type, description) "
                           "VALUES (?, ?, '1.0', 1, 'kernel')",
                    bind(kernel), bind(module), now;
                for (int p = 0; p < kParameters; ++p) {
                    session << "INSERT INTO kernel_parameter VALUES (?, '1.0', 1, ?, ?, 'parameter', 7, 1, ?)",
                        bind(module), bind(kernel), bind("p" + std::to_string(p)), bind(p), now;
                }
            }
        }
        transaction.commit();

        vexa_server::Config::fallback().setString("db.path", path);
        manager.reset(new DataManager());
        manager->loadData();
    }
    // The catalogue goes before its database file.
    ~Fixture() { manager.reset(); }

    std::unique_ptr<DataManager> manager;

private:
    const CatalogueDatabase _database;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_LoadData(benchmark::State& state) {
    DataManager& manager = *fixture().manager;
    for (auto _ : state) manager.loadData();
}
BENCHMARK(BM_LoadData)->Unit(benchmark::kMillisecond);

void BM_GetModule(benchmark::State& state) {
    DataManager& manager = *fixture().manager;
    int i = 0;
    for (auto _ : state) {
        // Spread over the list: the lookup scans it from the start.
        benchmark::DoNotOptimize(manager.getModule(moduleName(i), "1.0", 1));
        i = (i + 397) % kModules;
    }
}
BENCHMARK(BM_GetModule)->Unit(benchmark::kMicrosecond);

void BM_AddKernelList(benchmark::State& state) {
    DataManager& manager = *fixture().manager;
    // Replaces the 10 kernels of one module: the table sizes stay the same.
    auto list = std::make_shared<KernelList>();
    for (int k = 0; k < kKernels; ++k) {
        auto kernel = std::make_shared<Kernel>("kernel" + std::to_string(k), moduleName(500), "1.0", 1, "kernel");
        for (int p = 0; p < kParameters; ++p) {
            kernel->addParameter(std::make_shared<Parameter>("p" + std::to_string(p), p, 7, 1, "parameter"));
        }
        list->addKernel(kernel);
    }
    for (auto _ : state) manager.addKernelList(list);
}
BENCHMARK(BM_AddKernelList)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
