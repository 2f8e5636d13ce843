// The catalogue at the size of a large installation: 1,000 modules with 10
// kernels of 8 parameters each, in a real SQLite file; and the cost of each
// kernel of a large kernel list as the kernel table grows.
#include <chrono>
#include <map>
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

// A catalogue over a database file of its own, loaded once the file is filled.
class BenchCatalogue {
public:
    // Points "db.path" at the file and loads the catalogue from it.
    void open() {
        vexa_server::Config::fallback().setString("db.path", database.path());
        manager.reset(new DataManager());
        manager->loadData();
    }

    // Declared first, so the catalogue goes before its database file.
    const CatalogueDatabase database;
    std::unique_ptr<DataManager> manager;
};

// `count` kernels "<prefix>0", "<prefix>1", ... of module version "1.0",
// type 1, each with `parameters` parameters.
std::shared_ptr<KernelList> kernelsOf(const std::string& module, const std::string& prefix, int count,
                                      int parameters) {
    auto list = std::make_shared<KernelList>();
    for (int k = 0; k < count; ++k) {
        auto kernel = std::make_shared<Kernel>(prefix + std::to_string(k), module, "1.0", 1, "kernel");
        for (int p = 0; p < parameters; ++p) {
            kernel->addParameter(std::make_shared<Parameter>("p" + std::to_string(p), p, 7, 1, "parameter"));
        }
        list->addKernel(kernel);
    }
    return list;
}

// One database for the whole run, filled directly with SQL in one
// transaction (filling it through the catalogue would reload it 1,000 times).
class Fixture : public BenchCatalogue {
public:
    Fixture() {
        const std::string& path = database.path();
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
        open();
    }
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
    const auto list = kernelsOf(moduleName(500), "kernel", kKernels, kParameters);
    for (auto _ : state) manager.addKernelList(list);
}
BENCHMARK(BM_AddKernelList)->Unit(benchmark::kMillisecond);

// A catalogue whose kernel table already holds `rows` kernels (4 parameters
// each, over modules of 100 kernels), filled directly with SQL.
class FilledCatalogue : public BenchCatalogue {
public:
    explicit FilledCatalogue(int rows) {
        database.fillKernels(rows, 4);
        database.execute("INSERT INTO module (name, version, type, description) VALUES ('listed', '1.0', 1, '')");
        open();
    }
};

std::shared_ptr<KernelList> listedKernels(int count) { return kernelsOf("listed", "listed", count, 4); }

constexpr int kShortList = 100;
constexpr int kLongList = 1100;

// Kernel lists of 4-parameter kernels into a table of state.range(0)
// kernels. A list ends with one reload of the whole table, so each
// iteration stores a short list and then a long one that begins with the
// short one's kernels, and its time is the long list's less the short
// one's: the wall-clock time (commits wait for the disk) of the 1000 kernels
// more, reload cancelled out. "per_kernel" is that time per kernel;
// "reload_ms" times one reload of the catalogue on its own.
void BM_KernelListIntoTable(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    using Seconds = std::chrono::duration<double>;
    static std::map<int, std::unique_ptr<FilledCatalogue>> catalogues;
    const int rows = static_cast<int>(state.range(0));
    auto& filled = catalogues[rows];
    if (!filled) filled.reset(new FilledCatalogue(rows));
    DataManager& manager = *filled->manager;
    const auto shortList = listedKernels(kShortList);
    const auto longList = listedKernels(kLongList);
    manager.addKernelList(longList);  // the table's size stays the same from here

    double reloads = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        manager.addKernelList(shortList);
        const Clock::time_point between = Clock::now();
        manager.addKernelList(longList);
        const Clock::time_point end = Clock::now();
        manager.loadData();
        reloads += Seconds(Clock::now() - end).count();
        state.SetIterationTime(Seconds(end - between).count() - Seconds(between - start).count());
    }
    state.counters["per_kernel"] = benchmark::Counter(
        kLongList - kShortList, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["reload_ms"] = 1000 * reloads / static_cast<double>(state.iterations());
}
BENCHMARK(BM_KernelListIntoTable)->Arg(0)->Arg(8000)->Arg(80000)->Iterations(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
