/*
 * Exercises DataManager against real SQLite catalogue databases made by CatalogueDatabase. It
 * covers lookups, returned copies, uploads and replacements, removals, failures that must leave
 * stored and published state intact, readers racing writers, an earlier schema, files that cannot
 * be opened, and the stop that refuses or abandons changes. Every manager is built after
 * Config::fallback's "db.path" points at the test's database. Results are checked both through the
 * manager's lists and by counting rows directly through the database object, which sees only
 * committed data.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <Poco/Data/DataException.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include "catalogue/DataManager.h"
#include "model/Config.h"
#include "model/Parameter.h"
#include "tests/catalogue/Failure.h"
#include "tests/support/CatalogueDatabase.h"
#include "tests/support/TempFolder.h"

using namespace vexa_server;
using catalogue_test::failure;

namespace {

// One parameter to build: its name and its order in the kernel's call.
struct ParameterRow {
    std::string name;
    int order;
};

// Builds a kernel of the given module, by default version "1.0" and type 1. Every parameter gets
// data type 7, parameter type 2 and the description "<name> text", so only names and orders differ
// between kernels.
std::shared_ptr<Kernel> kernel(const std::string& module, const std::string& name,
                               const std::vector<ParameterRow>& parameters, int type = 1,
                               const std::string& version = "1.0") {
    auto k = std::make_shared<Kernel>(name, module, version, type, name + " description");
    for (const auto& p : parameters) {
        k->addParameter(std::make_shared<Parameter>(p.name, p.order, 7, 2, p.name + " text"));
    }
    return k;
}

// Puts the kernels into a new KernelList in the given order; duplicates are kept as given.
std::shared_ptr<KernelList> listOf(std::vector<std::shared_ptr<Kernel>> kernels) {
    auto list = std::make_shared<KernelList>();
    for (auto& k : kernels) list->addKernel(k);
    return list;
}

// "name:order,name:order" of a kernel's parameters, in list order.
std::string parameters(const std::shared_ptr<Kernel>& k) {
    if (!k) return "<none>";
    std::string text;
    for (const auto& p : k->getParameterList()) {
        if (!text.empty()) text += ",";
        text += p->getName() + ":" + std::to_string(p->getOrder());
    }
    return text;
}

// The parent of temporary folders in memory where the system has such a
// folder: commits there do not wait for a disk, and locking is the same.
std::string memoryBackedTemp() { return Poco::File("/dev/shm").isDirectory() ? "/dev/shm/" : Poco::Path::temp(); }

// Each test gets a fresh database from CatalogueDatabase and a manager that has already loaded it,
// which is empty at start.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override { _manager = fresh(); }

    // A catalogue over the same database, as after a restart.
    std::unique_ptr<DataManager> fresh() {
        // "db.path" must be set before construction, so that this manager opens the fixture's
        // database rather than one left by an earlier test.
        Config::fallback().setString("db.path", _db.path());
        auto manager = std::make_unique<DataManager>();
        manager->loadData();
        return manager;
    }

    void addModule(const std::string& name, int type = 1, const std::string& version = "1.0") {
        _manager->addModule(std::make_shared<Module>(name, version, type, name + " module"));
    }

    CatalogueDatabase _db;
    std::unique_ptr<DataManager> _manager;
};

}  // namespace

// With empty tables a kernel list comes back as an empty list, never null, while a single module
// or kernel comes back as null.
TEST_F(Catalogue, EmptyTablesGiveEmptyAnswers) {
    EXPECT_TRUE(_manager->getModuleList()->getModules().empty());
    const auto kernels = _manager->getKernelList("m", "1.0", 1);
    ASSERT_NE(nullptr, kernels);
    EXPECT_TRUE(kernels->getKernelList().empty());
    EXPECT_EQ(nullptr, _manager->getModule("m", "1.0", 1));
    EXPECT_EQ(nullptr, _manager->getKernel("m", "1.0", 1, "k"));
}

// Parameter rows are inserted with the order column as 2, 0, 1 ('c', 'a', 'b'). The loaded kernel
// must list them by that column, giving "a:0,b:1,c:2". The last row names kernel "other", which
// has no kernel row, and must not attach to "k".
TEST_F(Catalogue, LoadBuildsRecordsFromRowsWithParametersInCallOrder) {
    _db.execute(
        "INSERT INTO module (name, version, type, description) VALUES ('m', '2.0', 3, 'dm');"
        "INSERT INTO kernel (name, module, module_version, module_type, description) VALUES ('k', 'm', '2.0', 3, 'dk');"
        "INSERT INTO kernel_parameter VALUES ('m', '2.0', 3, 'k', 'c', 'dc', 10, 3, 2);"
        "INSERT INTO kernel_parameter VALUES ('m', '2.0', 3, 'k', 'a', 'da', 2, 1, 0);"
        "INSERT INTO kernel_parameter VALUES ('m', '2.0', 3, 'k', 'b', 'db', 6, 2, 1);"
        "INSERT INTO kernel_parameter VALUES ('m', '2.0', 3, 'other', 'x', '', 2, 1, 0);");
    // A second load, so that rows written directly after SetUp's load become visible.
    _manager->loadData();

    const auto module = _manager->getModule("m", "2.0", 3);
    ASSERT_NE(nullptr, module);
    EXPECT_EQ("dm", module->getDescription());
    const auto k = _manager->getKernel("m", "2.0", 3, "k");
    ASSERT_NE(nullptr, k);
    EXPECT_EQ("dk", k->getDescription());
    EXPECT_EQ("a:0,b:1,c:2", parameters(k));
    const auto c = k->getParameterList()[2];
    EXPECT_EQ("dc", c->getDescription());
    EXPECT_EQ(10, static_cast<int>(c->getDataType()));
    EXPECT_EQ(3, static_cast<int>(c->getParameterType()));
    EXPECT_EQ(nullptr, c->getValue());
    EXPECT_EQ("", c->getGlobalValueName());
    EXPECT_EQ(2u, k->getNonScalarParameterList().size());  // the two arrays, "b" and "c"
}

// A lookup matches name, version and type exactly: case, a leading or trailing space, or another
// type all miss. The kernel's own name is exact as well ("K" misses "k").
TEST_F(Catalogue, LookupsMatchExactly) {
    addModule("Name", 2, "v1");
    _manager->addKernel(kernel("Name", "k", {}, 2, "v1"));
    struct Case {
        std::string name;
        std::string version;
        int type;
        bool found;
    };
    const std::vector<Case> cases = {
        {"Name", "v1", 2, true},  {"name", "v1", 2, false}, {"Name", "V1", 2, false},
        {"Name", "v1 ", 2, false}, {" Name", "v1", 2, false}, {"Name", "v1", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.found, _manager->getModule(c.name, c.version, c.type) != nullptr) << c.name << "|" << c.version;
        EXPECT_EQ(c.found, _manager->getKernel(c.name, c.version, c.type, "k") != nullptr) << c.name;
        EXPECT_EQ(c.found ? 1u : 0u, _manager->getKernelList(c.name, c.version, c.type)->getKernelList().size());
    }
    EXPECT_EQ(nullptr, _manager->getKernel("Name", "v1", 2, "K"));
}

// Every getter hands out a copy. Changing a returned kernel's parameters, or clearing a returned
// list, leaves the catalogue as it was, and two lookups of one module return distinct objects.
TEST_F(Catalogue, CopiesAreIndependentOfTheCatalogue) {
    addModule("m");
    _manager->addKernel(kernel("m", "k", {{"a", 0}}));

    auto k = _manager->getKernel("m", "1.0", 1, "k");
    k->addParameter(std::make_shared<Parameter>("extra", 1, 2, 1, ""));
    k->getParameterList()[0] = std::make_shared<Parameter>("changed", 0, 2, 1, "");
    EXPECT_EQ("a:0", parameters(_manager->getKernel("m", "1.0", 1, "k")));
    auto listed = _manager->getKernelList("m", "1.0", 1);
    listed->getKernelList().clear();
    EXPECT_EQ(1u, _manager->getKernelList("m", "1.0", 1)->getKernelList().size());

    auto modules = _manager->getModuleList();
    modules->getModules().clear();
    EXPECT_EQ(1u, _manager->getModuleList()->getModules().size());
    EXPECT_NE(_manager->getModule("m", "1.0", 1).get(), _manager->getModule("m", "1.0", 1).get());
}

// Names, versions, descriptions and parameter names full of quotes, SQL text and format markers
// survive a restart unchanged. The module table still holds exactly one row, so none of the text
// ran as SQL.
TEST_F(Catalogue, QuotesAndSqlTextAreStoredVerbatim) {
    const std::string name = "x'); DROP TABLE module; --";
    const std::string version = "1\" OR \"1\"=\"1";
    _manager->addModule(std::make_shared<Module>(name, version, 1, "it's %s ?"));
    _manager->addKernel(kernel(name, "k'; DELETE FROM kernel; --", {{"p' OR '1'='1", 0}}, 1, version));

    const auto restarted = fresh();
    const auto module = restarted->getModule(name, version, 1);
    ASSERT_NE(nullptr, module);
    EXPECT_EQ("it's %s ?", module->getDescription());
    EXPECT_EQ("p' OR '1'='1:0", parameters(restarted->getKernel(name, version, 1, "k'; DELETE FROM kernel; --")));
    EXPECT_EQ(1, _db.count("SELECT count(*) FROM module"));
}

// Uploading "k" again replaces all of its parameters and leaves "j" alone. That leaves 2 rows for
// "k" plus 1 for "j", which is 3 in total.
TEST_F(Catalogue, UploadingAKernelAgainReplacesItWithItsParameters) {
    addModule("m");
    _manager->addKernelList(listOf({kernel("m", "k", {{"a", 0}, {"b", 1}, {"c", 2}}), kernel("m", "j", {{"z", 0}})}));
    EXPECT_EQ("a:0,b:1,c:2", parameters(_manager->getKernel("m", "1.0", 1, "k")));

    _manager->addKernelList(listOf({kernel("m", "k", {{"a2", 0}, {"d", 1}})}));
    EXPECT_EQ("a2:0,d:1", parameters(_manager->getKernel("m", "1.0", 1, "k")));
    EXPECT_EQ("z:0", parameters(_manager->getKernel("m", "1.0", 1, "j")));
    EXPECT_EQ(3, _db.count("SELECT count(*) FROM kernel_parameter"));

    // Two kernels of one list with the same identity: the second one stays.
    _manager->addKernelList(listOf({kernel("m", "k", {{"first", 0}}), kernel("m", "k", {{"second", 0}})}));
    EXPECT_EQ("second:0", parameters(_manager->getKernel("m", "1.0", 1, "k")));
    EXPECT_EQ(1, _db.count("SELECT count(*) FROM kernel WHERE name = 'k'"));
}

// The second kernel names a module that does not exist, so the upload stops there with that
// module's identity in the text. "first" was already committed, while "third" never is.
TEST_F(Catalogue, KernelOfAMissingModuleStopsTheUpload) {
    addModule("m");
    const std::string listText =
        "Failed created kernel list. Can not find module name: gone module version: 1.0 module type: 4";
    EXPECT_EQ(listText, failure([&] {
                  _manager->addKernelList(listOf({kernel("m", "first", {{"a", 0}}), kernel("gone", "second", {}, 4),
                                                  kernel("m", "third", {})}));
              }));
    // The first kernel is stored but not shown until the next reload.
    EXPECT_EQ(1, _db.count("SELECT count(*) FROM kernel"));
    EXPECT_EQ(nullptr, _manager->getKernel("m", "1.0", 1, "first"));
    _manager->loadData();
    EXPECT_EQ("a:0", parameters(_manager->getKernel("m", "1.0", 1, "first")));

    // The module is looked up in the database, not in memory.
    _db.execute("INSERT INTO module (name, version, type, description) VALUES ('fresh', '1.0', 1, '')");
    _manager->addKernel(kernel("fresh", "k", {}));
    EXPECT_NE(nullptr, _manager->getKernel("fresh", "1.0", 1, "k"));
    EXPECT_EQ("Failed created kernel. Can not find module name: m module version: 1.0 module type: 2",
              failure([&] { _manager->addKernel(kernel("m", "k", {}, 2)); }));
}

// Two versions of module "m". Removing "1.0" removes its kernels and their parameter rows and must
// leave kernel "k" of "2.0" untouched.
TEST_F(Catalogue, RemovingAModuleTakesItsKernelsAndParameters) {
    addModule("m");
    addModule("m", 1, "2.0");
    _manager->addKernelList(listOf({kernel("m", "k", {{"a", 0}, {"b", 1}}), kernel("m", "j", {{"c", 0}}),
                                    kernel("m", "k", {{"kept", 0}}, 1, "2.0")}));

    _manager->removeModule("m", "1.0", 1);
    EXPECT_EQ(nullptr, _manager->getModule("m", "1.0", 1));
    EXPECT_TRUE(_manager->getKernelList("m", "1.0", 1)->getKernelList().empty());
    EXPECT_EQ(0, _db.count("SELECT count(*) FROM kernel_parameter WHERE module_version = '1.0'"));
    EXPECT_EQ("kept:0", parameters(_manager->getKernel("m", "2.0", 1, "k")));

    _manager->removeModule(std::make_shared<Module>("m", "2.0", 1));
    EXPECT_TRUE(_manager->getModuleList()->getModules().empty());
    // The sum is 0 only when both the kernel and the parameter tables are empty.
    EXPECT_EQ(0, _db.count("SELECT (SELECT count(*) FROM kernel) + (SELECT count(*) FROM kernel_parameter)"));

    _manager->removeModule("never", "1", 0);  // removing what is not there is no error
}

// The three ways of removing kernels each take one kernel. The unknown "missing" in the list is
// ignored, and only "d" with its single parameter row is left.
TEST_F(Catalogue, RemovingKernels) {
    addModule("m");
    _manager->addKernelList(listOf({kernel("m", "a", {{"p", 0}}), kernel("m", "b", {{"p", 0}}),
                                    kernel("m", "c", {{"p", 0}}), kernel("m", "d", {{"p", 0}})}));
    _manager->removeKernel(kernel("m", "a", {}));
    _manager->removeKernel("m", "1.0", 1, "b");
    _manager->removeKernelList(listOf({kernel("m", "c", {}), kernel("m", "missing", {})}));
    const auto left = _manager->getKernelList("m", "1.0", 1)->getKernelList();
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ("d", left[0]->getName());
    EXPECT_EQ(1, _db.count("SELECT count(*) FROM kernel_parameter"));
}

// Replacing the module list updates the description of "m" and adds "n". It also drops the kernels
// of "m" from memory, so "k" is no longer found.
TEST_F(Catalogue, ReplacingAModuleListDropsItsKernelsFromMemoryToo) {
    addModule("m");
    _manager->addKernel(kernel("m", "k", {{"a", 0}}));
    auto list = std::make_shared<ModuleList>();
    list->addModule(std::make_shared<Module>("m", "1.0", 1, "new text"));
    list->addModule(std::make_shared<Module>("n", "1.0", 4, "added"));
    _manager->addModuleList(list);

    EXPECT_EQ("new text", _manager->getModule("m", "1.0", 1)->getDescription());
    EXPECT_NE(nullptr, _manager->getModule("n", "1.0", 4));
    EXPECT_EQ(nullptr, _manager->getKernel("m", "1.0", 1, "k"));
    EXPECT_EQ(2, _db.count("SELECT count(*) FROM module"));
}

// An insert that the database refuses after the old record was deleted in
// the same operation must leave the old record stored; the kernels of the
// list before the refused one stay stored.
TEST_F(Catalogue, FailedInsertKeepsTheStoredRecord) {
    addModule("m");
    _manager->addKernel(kernel("m", "k", {{"a", 0}, {"b", 1}}));
    _db.execute(
        "CREATE TRIGGER refuse_parameter BEFORE INSERT ON kernel_parameter WHEN NEW.name = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;"
        "CREATE TRIGGER refuse_module BEFORE INSERT ON module WHEN NEW.description = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'injected failure'); END;");

    try {
        _manager->addKernelList(listOf({kernel("m", "before", {{"kept", 0}}), kernel("m", "k", {{"new", 0}, {"boom", 1}}),
                                        kernel("m", "after", {})}));
        FAIL() << "the insert went through";
    } catch (const Poco::Exception& e) {
        // The database error reaches the caller as exactly Poco::Exception, not a subclass, and
        // its message keeps the trigger's text.
        EXPECT_EQ(typeid(Poco::Exception), typeid(e));  // thrown on as a plain exception
        EXPECT_NE(std::string::npos, e.message().find("injected failure")) << e.message();
    }
    auto list = std::make_shared<ModuleList>();
    list->addModule(std::make_shared<Module>("m", "1.0", 1, "boom"));
    EXPECT_THROW(_manager->addModuleList(list), Poco::Exception);

    // The old parameters of "k" must stay both in memory and in the database after a restart.
    EXPECT_EQ("a:0,b:1", parameters(_manager->getKernel("m", "1.0", 1, "k")));
    const auto restarted = fresh();
    EXPECT_EQ("a:0,b:1", parameters(restarted->getKernel("m", "1.0", 1, "k")));
    EXPECT_EQ("kept:0", parameters(restarted->getKernel("m", "1.0", 1, "before")));
    EXPECT_EQ(nullptr, restarted->getKernel("m", "1.0", 1, "after"));
    ASSERT_NE(nullptr, restarted->getModule("m", "1.0", 1));
    EXPECT_EQ("m module", restarted->getModule("m", "1.0", 1)->getDescription());
}

// A reload that fails must leave the previous lists, not an empty catalogue.
TEST_F(Catalogue, FailedReloadKeepsThePreviousLists) {
    addModule("m");
    _manager->addKernel(kernel("m", "k", {{"a", 0}}));
    struct Case {
        std::string damage;
        std::string repair;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"INSERT INTO module (name, version, type, description) VALUES ('bad', '1', 9, '')",
         "DELETE FROM module WHERE type = 9", "Failed create Module object. Incorrect module type"},
        {"ALTER TABLE kernel_parameter RENAME TO hidden", "ALTER TABLE hidden RENAME TO kernel_parameter", ""},
    };
    for (const auto& c : cases) {
        // A module of type 9 makes the reload refuse the module; the renamed table makes the
        // parameter read fail.
        _db.execute(c.damage);
        const std::string message = failure([&] { _manager->loadData(); });
        EXPECT_NE("", message) << c.damage;
        if (!c.message.empty()) {
            EXPECT_EQ(c.message, message);
        }
        EXPECT_EQ(1u, _manager->getModuleList()->getModules().size()) << c.damage;
        EXPECT_EQ("a:0", parameters(_manager->getKernel("m", "1.0", 1, "k"))) << c.damage;
        _db.execute(c.repair);
    }
    _manager->loadData();
    EXPECT_EQ(1u, _manager->getModuleList()->getModules().size());
}

// The NULL type must be refused with a data exception, not read as some number, and the published
// module list stays empty.
TEST_F(Catalogue, NullInAReadColumnIsRefused) {
    // A database made without the schema's NOT NULL columns.
    _db.execute("DROP TABLE module; CREATE TABLE module (name TEXT, version TEXT, type INTEGER, description TEXT);"
                "INSERT INTO module VALUES ('m', '1', NULL, '')");
    EXPECT_THROW(_manager->loadData(), Poco::Data::DataException);
    EXPECT_TRUE(_manager->getModuleList()->getModules().empty());
}

// Without the kernel table both the reload and a kernel upload fail. Module changes still work,
// since they use only the module table.
TEST_F(Catalogue, MissingTablesFailTheOperation) {
    _db.execute("DROP TABLE kernel");
    EXPECT_THROW(_manager->loadData(), Poco::Exception);
    addModule("m");
    EXPECT_THROW(_manager->addKernel(kernel("m", "k", {})), Poco::Exception);
    EXPECT_NE(nullptr, _manager->getModule("m", "1.0", 1));
}

// While 20 uploads alternate between two and three parameters, a reader must only ever see one
// whole parameter set. A mix, or a missing kernel, counts as torn.
TEST_F(Catalogue, ConcurrentReadersNeverSeeAHalfBuiltKernel) {
    addModule("m");
    _manager->addKernel(kernel("m", "k", {{"a", 0}, {"b", 1}}));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            const std::string seen = parameters(_manager->getKernel("m", "1.0", 1, "k"));
            if (seen != "a:0,b:1" && seen != "x:0,y:1,z:2") ++torn;
        }
    });
    for (int i = 0; i < 20; ++i) {
        _manager->addKernel(i % 2 ? kernel("m", "k", {{"a", 0}, {"b", 1}})
                                  : kernel("m", "k", {{"x", 0}, {"y", 1}, {"z", 2}}));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(0, torn);
}

// All three indexes exist in a fresh database. Dropping them and writing rows directly imitates a
// database of an earlier schema.
TEST_F(Catalogue, ADatabaseOfAnEarlierSchemaGainsTheIndexesAndKeepsWorking) {
    const std::string indexes =
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN "
        "('module_by_identity', 'kernel_by_identity', 'kernel_parameter_by_kernel')";
    ASSERT_EQ(3, _db.count(indexes));
    _db.execute("DROP INDEX module_by_identity; DROP INDEX kernel_by_identity; DROP INDEX kernel_parameter_by_kernel;"
                "INSERT INTO module (name, version, type, description) VALUES ('old', '1.0', 1, 'kept');"
                "INSERT INTO kernel (name, module, module_version, module_type, description) "
                "VALUES ('k', 'old', '1.0', 1, 'kept');"
                "INSERT INTO kernel_parameter VALUES ('old', '1.0', 1, 'k', 'a', '', 7, 2, 0);");

    // Opening it recreates the three indexes, keeps the old rows, and later uploads replace and
    // add kernels as usual.
    const auto restarted = fresh();
    EXPECT_EQ(3, _db.count(indexes));
    ASSERT_NE(nullptr, restarted->getModule("old", "1.0", 1));
    EXPECT_EQ("a:0", parameters(restarted->getKernel("old", "1.0", 1, "k")));
    restarted->addKernelList(listOf({kernel("old", "k", {{"b", 0}}), kernel("old", "j", {})}));
    EXPECT_EQ("b:0", parameters(restarted->getKernel("old", "1.0", 1, "k")));
    EXPECT_EQ(2u, restarted->getKernelList("old", "1.0", 1)->getKernelList().size());
}

// A list of thousands of kernels into a table that holds many more: reads
// are answered while it is stored, not once it is done.
TEST(DataManagerUnderLoad, ReadsAreAnsweredWhileALargeKernelListIsStored) {
    const TempFolder folder(memoryBackedTemp());
    const CatalogueDatabase db(folder.path() + "/catalogue.db");
    db.fillKernels(10000, 2);
    db.execute("INSERT INTO module (name, version, type, description) VALUES ('listed', '1.0', 1, '')");
    Config::fallback().setString("db.path", db.path());
    DataManager manager;
    manager.loadData();

    std::vector<std::shared_ptr<Kernel>> kernels;
    for (int k = 0; k < 3000; ++k) {
        kernels.push_back(kernel("listed", "k" + std::to_string(k), {{"a", 0}, {"b", 1}}));
    }
    const auto list = listOf(kernels);

    using Clock = std::chrono::steady_clock;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    Clock::duration listTime{};
    std::thread writer([&] {
        const Clock::time_point start = Clock::now();
        started = true;
        manager.addKernelList(list);
        listTime = Clock::now() - start;
        done = true;
    });
    while (!started) std::this_thread::yield();
    Clock::duration longest{};
    while (!done) {
        const Clock::time_point start = Clock::now();
        manager.getModuleList();
        manager.getKernelList("filled7", "1.0", 1);
        manager.getModule("listed", "1.0", 1);
        longest = std::max(longest, Clock::now() - start);
    }
    writer.join();

    EXPECT_EQ(3000u, manager.getKernelList("listed", "1.0", 1)->getKernelList().size());
    const auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // The longest read round must stay under a quarter of the upload's time; for example, an 800
    // ms upload allows at most 199 ms. Both are truncated to whole milliseconds first.
    EXPECT_LT(ms(longest), ms(listTime) / 4) << "a read waited for most of the list";
}

namespace {

// A catalogue of module "m" (version "1.0", type 1) whose changes race.
class RacingChanges : public ::testing::Test {
protected:
    // The database lives in a temporary folder, in memory where /dev/shm exists. The folder member
    // is declared before the database, so it is created first and removed last.
    RacingChanges() : _folder(memoryBackedTemp()), _db(_folder.path() + "/catalogue.db") {}

    void SetUp() override {
        Config::fallback().setString("db.path", _db.path());
        _manager.reset(new DataManager());
        _manager->loadData();
        // Module "m" must exist before any kernel of it can be stored.
        addModule();
    }

    void addModule() { _manager->addModule(std::make_shared<Module>("m", "1.0", 1, "m module")); }

    // Kernels "k0" to "k<count - 1>" of module "m", each described as text.
    static std::shared_ptr<KernelList> kernelsDescribed(const std::string& text, int count) {
        auto list = std::make_shared<KernelList>();
        for (int k = 0; k < count; ++k) {
            auto kernel = std::make_shared<Kernel>("k" + std::to_string(k), "m", "1.0", 1, text);
            kernel->addParameter(std::make_shared<Parameter>("p", 0, 7, 2, ""));
            list->addKernel(kernel);
        }
        return list;
    }

    // Runs first on a thread of its own and second once the database, read
    // on a session of its own, shows a kernel described as text, or once
    // first has returned. A kernel list that commits kernel by kernel shows
    // its first kernels while it runs; one stored in one step, only when done.
    void whileStoring(const std::function<void()>& first, const std::string& text,
                      const std::function<void()>& second) {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            first();
            done = true;
        });
        // The poll reads through the test's own session, so it sees only committed rows. It ends
        // on the first committed kernel described as text, or when first returns. second therefore
        // also runs when nothing was ever seen.
        while (!done && _db.count("SELECT count(*) FROM kernel WHERE description = '" + text + "'") == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        second();
        thread.join();
    }

    std::size_t listed() { return _manager->getKernelList("m", "1.0", 1)->getKernelList().size(); }

    const TempFolder _folder;
    const CatalogueDatabase _db;
    std::unique_ptr<DataManager> _manager;
};

}  // namespace

// Both lists hold kernels "k0" to "k199" of one module, differing only in description. Whatever
// the interleaving, the 200 kernels must end up all "A" or all "B", both in memory and in the
// database.
TEST_F(RacingChanges, TwoKernelListsAtOnceLeaveAllOfOneOrAllOfTheOther) {
    const int kernels = 200;
    const auto a = kernelsDescribed("A", kernels);
    const auto b = kernelsDescribed("B", kernels);
    for (int round = 0; round < 10; ++round) {
        whileStoring([&] { _manager->addKernelList(a); }, "A", [&] { _manager->addKernelList(b); });

        std::set<std::string> descriptions;
        const auto stored = _manager->getKernelList("m", "1.0", 1);
        for (const auto& kernel : stored->getKernelList()) {
            descriptions.insert(kernel->getDescription());
        }
        ASSERT_EQ(static_cast<std::size_t>(kernels), listed()) << "round " << round;
        ASSERT_EQ(1u, descriptions.size()) << "round " << round << ": the lists were mixed";
        ASSERT_EQ(kernels, _db.count("SELECT count(*) FROM kernel WHERE description = '" + *descriptions.begin() + "'"))
            << "round " << round;
    }
}

// The removal and re-upload start once the database shows one of the list's
// kernels: a list stored in one step has then committed whole, so it is
// stored and the removal takes all of it. One stored kernel by kernel goes
// on after the re-upload and keeps its later kernels.
TEST_F(RacingChanges, AListRacingARemovalAndReuploadOfItsModuleIsStoredWholeOrRemovedWhole) {
    const auto list = kernelsDescribed("raced", 300);
    for (int round = 0; round < 10; ++round) {
        std::string refusal;
        whileStoring([&] { refusal = failure([&] { _manager->addKernelList(list); }); }, "raced",
                     [&] {
                         _manager->removeModule("m", "1.0", 1);
                         addModule();
                     });

        // The upload must succeed even though its module was removed and re-added while it ran;
        // the failure text is empty.
        ASSERT_EQ("", refusal) << "round " << round;
        ASSERT_EQ(0u, listed()) << "round " << round << ": kernels kept after the removal";
        // No kernel row of any module is left, so the removal took every kernel of the list.
        ASSERT_EQ(0, _db.count("SELECT count(*) FROM kernel")) << "round " << round;
    }
}

// Readers ask for the module list, then for the module's kernels, as a
// client lists modules and then their kernels.
TEST_F(RacingChanges, ReadersNeverSeeARemovedModuleWhileItsKernelsAreListed) {
    // Large enough that rereading the kernels takes a while.
    _db.fillKernels(30000, 2);
    _db.execute("INSERT INTO module (name, version, type, description) VALUES ('filled7', '1.0', 1, '')");
    _manager->loadData();
    ASSERT_EQ(100u, _manager->getKernelList("filled7", "1.0", 1)->getKernelList().size());

    std::atomic<bool> removed{false};
    std::atomic<int> passes{0};
    std::atomic<int> between{0};
    const auto reader = [&] {
        // removed is read at the start of each pass. A reader that sees it set still makes one
        // more full pass, which began after the removal finished.
        for (bool last = false; !last;) {
            last = removed;
            bool listed = false;
            const auto modules = _manager->getModuleList();
            for (const auto& module : modules->getModules()) listed |= module->getName() == "filled7";
            // Counts passes that found the module missing from the module list but still got
            // kernels for it.
            if (!listed && !_manager->getKernelList("filled7", "1.0", 1)->getKernelList().empty()) ++between;
            ++passes;
        }
    };
    std::thread first(reader);
    std::thread second(reader);
    while (passes < 2) std::this_thread::yield();
    // The removal waits until the readers have made at least two passes in total.
    _manager->removeModule("filled7", "1.0", 1);
    removed = true;
    first.join();
    second.join();

    EXPECT_EQ(0, between) << "the module was gone while its kernels were still listed";
    EXPECT_EQ(nullptr, _manager->getModule("filled7", "1.0", 1));
    EXPECT_TRUE(_manager->getKernelList("filled7", "1.0", 1)->getKernelList().empty());
}

// Without "db.path", getInstance throws NotFoundException and keeps nothing. Once the key is set,
// the next call creates the instance, and later calls return that same object.
TEST(DataManager, FailedCreationLeavesNothingAndIsRetried) {
    CatalogueDatabase db;
    Config::fallback().remove("db.path");
    EXPECT_THROW(DataManager::getInstance(), Poco::NotFoundException);
    Config::fallback().setString("db.path", db.path());
    DataManager* first = DataManager::getInstance();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, DataManager::getInstance());
}

// A database path with no file fails with FileNotFoundException naming the path. A later change
// fails the same way, and the file is still absent afterwards.
TEST(DataManager, MissingDatabaseFileIsNeverCreated) {
    const TempFolder folder;
    const std::string path = folder.path() + "/absent.db";
    Config::fallback().setString("db.path", path);
    DataManager manager;
    try {
        manager.loadData();
        FAIL() << "loaded a database that does not exist";
    } catch (const Poco::FileNotFoundException& exc) {
        EXPECT_NE(std::string::npos, exc.displayText().find(path)) << exc.displayText();
    }
    // Every later operation fails the same way and leaves no file either.
    EXPECT_THROW(manager.addModule(std::make_shared<Module>("m", "1.0", 1, "")), Poco::FileNotFoundException);
    EXPECT_FALSE(Poco::File(path).exists());
}

// A database path that SQLite cannot open fails every operation at once with
// SQLite's reason and the path, instead of after the session's login
// time-out (60 s).
TEST(DataManager, DatabaseThatCannotBeOpenedFailsAtOnce) {
    const TempFolder folder;
    struct Case {
        std::string what;
        std::string path;
    };
    // A folder is one path SQLite cannot open as a database; a file with no permissions is added
    // below when not running as the superuser.
    std::vector<Case> cases = {{"a folder", folder.path()}};
    // The superuser opens any file, whatever its permissions.
    if (::geteuid() != 0) {
        const CatalogueDatabase unreadable(folder.path() + "/unreadable.db");
        ::chmod(unreadable.path().c_str(), 0);
        cases.push_back({"a file without permission", unreadable.path()});
    }
    for (const Case& c : cases) {
        Config::fallback().setString("db.path", c.path);
        DataManager manager;
        const auto start = std::chrono::steady_clock::now();
        try {
            manager.loadData();
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const Poco::Data::ConnectionFailedException& exc) {
            EXPECT_NE(std::string::npos, exc.displayText().find("unable to open database file")) << exc.displayText();
            EXPECT_NE(std::string::npos, exc.displayText().find(c.path)) << exc.displayText();
        }
        EXPECT_THROW(manager.addModule(std::make_shared<Module>("m", "1.0", 1, "")),
                     Poco::Data::ConnectionFailedException)
            << c.what;
        // Each case, both operations included, must end well within 15 s, far under the 60 s login
        // time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << c.what;
    }
}

namespace {

// The one text every change refused after refuseChanges must carry.
const char* const kRefused = "Change not made: the server is stopping";

}  // namespace

// Once the stop has begun every change, and a reload, is refused with one
// text and leaves the database and the published lists as they were.
TEST_F(Catalogue, OnceStoppingEveryChangeIsRefusedAndChangesNothing) {
    addModule("kept");
    _manager->addKernel(kernel("kept", "k", {{"p", 0}}));
    // From here on every change fails. The checks after each one confirm that the database rows
    // and the published lists still show only module "kept" with kernel "k".
    _manager->refuseChanges();

    auto replacement = std::make_shared<ModuleList>();
    replacement->addModule(std::make_shared<Module>("kept", "1.0", 1, "replaced"));
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"module", [&] { _manager->addModule(std::make_shared<Module>("new", "1.0", 1, "")); }},
        {"module list", [&] { _manager->addModuleList(replacement); }},
        {"module removal", [&] { _manager->removeModule("kept", "1.0", 1); }},
        {"kernel list", [&] { _manager->addKernelList(listOf({kernel("kept", "k2", {})})); }},
        {"kernel", [&] { _manager->addKernel(kernel("kept", "k3", {})); }},
        {"kernel list removal", [&] { _manager->removeKernelList(listOf({kernel("kept", "k", {})})); }},
        {"kernel removal", [&] { _manager->removeKernel("kept", "1.0", 1, "k"); }},
        {"reload", [&] { _manager->loadData(); }},
        {"the callers' own check", [&] { _manager->refuseIfStopping(); }},
    };
    for (const auto& change : changes) {
        // failure() returns the thrown text, empty when nothing was thrown, so each change must
        // have thrown exactly kRefused.
        EXPECT_EQ(kRefused, failure(change.second)) << change.first;
        EXPECT_EQ(1, _db.count("SELECT count(*) FROM module WHERE description = 'kept module'")) << change.first;
        EXPECT_EQ(1, _db.count("SELECT count(*) FROM kernel")) << change.first;
        EXPECT_EQ(1, _db.count("SELECT count(*) FROM kernel_parameter")) << change.first;
        EXPECT_EQ(1u, _manager->getModuleList()->getModules().size()) << change.first;
        EXPECT_EQ("p:0", parameters(_manager->getKernel("kept", "1.0", 1, "k"))) << change.first;
    }
}

// Two changes wait: one for a database that another connection has locked,
// the other for its turn behind it. When the lock is released both are made;
// when the stop begins instead, both give up at once and leave nothing.
TEST_F(Catalogue, ChangesWaitingForALockedDatabaseGiveUpAtTheStop) {
    struct Case {
        std::string what;
        bool stop;  // the stop begins while they wait; else the lock is released
    };
    // The same two waiting changes are run first ending with the lock released, then ending with
    // the stop.
    const Case cases[] = {{"released", false}, {"stopped", true}};
    for (const Case& c : cases) {
        const auto manager = fresh();
        // Another connection holds the write lock, so the manager's first insert has to wait for
        // it.
        auto lock = _db.holdWriteLock();
        const auto add = [&](const std::string& name) {
            // The manager is captured by reference and the name by value. Both futures are
            // collected before the manager goes out of scope at the end of the loop body.
            return std::async(std::launch::async, [&manager, name] {
                return failure([&] { manager->addModule(std::make_shared<Module>(name, "1.0", 1, "")); });
            });
        };
        auto first = add(c.what + "1");
        // Time for the first to meet the lock, and for the second to queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto second = add(c.what + "2");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.stop) {
            manager->refuseChanges();
        } else {
            lock.reset();
        }
        const auto limit = std::chrono::seconds(10);
        // Each future gets up to 10 s; a change still blocked after that fails the check instead
        // of hanging the test.
        const bool ended = first.wait_for(limit) == std::future_status::ready &&
                           second.wait_for(limit) == std::future_status::ready;
        // Released in any case, so that no change waits out its whole bound.
        lock.reset();
        EXPECT_TRUE(ended) << c.what << ": a change still waits for the lock";
        const std::string expected = c.stop ? kRefused : "";
        EXPECT_EQ(expected, first.get()) << c.what;
        EXPECT_EQ(expected, second.get()) << c.what;
        // The names start with the case name, so LIKE counts only this round's rows: 2 when
        // released, 0 when stopped.
        EXPECT_EQ(c.stop ? 0 : 2, _db.count("SELECT count(*) FROM module WHERE name LIKE '" + c.what + "%'"))
            << c.what;
        EXPECT_EQ(!c.stop, bool(manager->getModule(c.what + "2", "1.0", 1))) << c.what;
    }
}

// Every kind of change waits while another connection holds the database's
// write lock, also one that reads before it writes (a kernel list looks its
// modules up first): it is made once the lock is released, and gives up at
// the stop without leaving anything.
TEST_F(Catalogue, EveryChangeWaitsForALockedDatabaseThenIsMadeOrGivesUp) {
    struct Change {
        std::string what;
        std::function<void(DataManager&, const std::string& module)> make;
        // A count that is 1 once the change is made in the database, else 0.
        std::string madeQuery;
    };
    const std::vector<Change> changes = {
        {"module", [](DataManager& m, const std::string& module) {
             m.addModule(std::make_shared<Module>(module + "new", "1.0", 1, ""));
         }, "SELECT count(*) FROM module WHERE name = '@new'"},
        {"module list", [](DataManager& m, const std::string& module) {
             auto list = std::make_shared<ModuleList>();
             list->addModule(std::make_shared<Module>(module, "1.0", 1, "replaced"));
             m.addModuleList(list);
         }, "SELECT count(*) FROM module WHERE name = '@' AND description = 'replaced'"},
        {"module removal", [](DataManager& m, const std::string& module) { m.removeModule(module, "1.0", 1); },
         "SELECT count(*) = 0 FROM module WHERE name = '@'"},
        {"kernel list", [](DataManager& m, const std::string& module) {
             m.addKernelList(listOf({kernel(module, "k2", {{"p", 0}}), kernel(module, "k3", {})}));
         }, "SELECT count(*) = 2 FROM kernel WHERE module = '@' AND name IN ('k2', 'k3')"},
        {"kernel", [](DataManager& m, const std::string& module) { m.addKernel(kernel(module, "k2", {})); },
         "SELECT count(*) FROM kernel WHERE module = '@' AND name = 'k2'"},
        {"kernel list removal", [](DataManager& m, const std::string& module) {
             m.removeKernelList(listOf({kernel(module, "k", {})}));
         }, "SELECT count(*) = 0 FROM kernel WHERE module = '@'"},
        {"kernel removal", [](DataManager& m, const std::string& module) { m.removeKernel(module, "1.0", 1, "k"); },
         "SELECT count(*) = 0 FROM kernel WHERE module = '@'"},
    };
    int n = 0;
    for (const Change& change : changes) {
        for (const bool stop : {false, true}) {
            const std::string what = change.what + (stop ? ", stopped" : ", released");
            const std::string module = "waiting" + std::to_string(n++);
            std::string made = change.madeQuery;
            // Every '@' becomes the module name. For the first run, the query becomes "SELECT
            // count(*) FROM module WHERE name = 'waiting0new'".
            for (std::size_t at; (at = made.find('@')) != std::string::npos;) made.replace(at, 1, module);
            const auto manager = fresh();
            manager->addModule(std::make_shared<Module>(module, "1.0", 1, "kept"));
            manager->addKernel(kernel(module, "k", {{"p", 0}}));

            auto lock = _db.holdWriteLock();
            auto outcome = std::async(std::launch::async, [&manager, &change, module] {
                return failure([&] { change.make(*manager, module); });
            });
            // Still running after 300 ms shows the change is blocked on the lock instead of
            // failing at once.
            const bool waits = outcome.wait_for(std::chrono::milliseconds(300)) == std::future_status::timeout;
            EXPECT_TRUE(waits) << what << ": ended at once instead of waiting for the lock";
            if (stop) {
                manager->refuseChanges();
            } else {
                lock.reset();
            }
            const bool ended = outcome.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            // Released in any case, so that no change waits out its whole bound.
            lock.reset();
            ASSERT_TRUE(ended) << what << ": the change still waits for the lock";
            EXPECT_EQ(stop ? kRefused : "", outcome.get()) << what;
            // Each query yields 1 only when the change was made. For the removals, "count(*) = 0"
            // gives 1 once the rows are gone. Stopped runs must therefore give 0 and released runs
            // 1.
            EXPECT_EQ(stop ? 0 : 1, _db.count(made)) << what;
        }
    }
}
