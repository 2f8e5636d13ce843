#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include "catalogue/DataManager.h"
#include "catalogue/ModuleCatalogue.h"
#include "catalogue/ModuleLoader.h"
#include "model/Config.h"
#include "tests/catalogue/Failure.h"
#include "tests/catalogue/ModuleFiles.h"
#include "tests/support/CatalogueDatabase.h"
#include "tests/support/TempFolder.h"

using namespace vexa_server;
using catalogue_test::fileWith;
using catalogue_test::readAll;

namespace {

// A catalogue database, a module store and the two kept together.
class ModuleCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        Config::fallback().setString("db.path", _db.path());
        Config::fallback().setString("module.path", _folder.path() + "/store");
        _data.reset(new DataManager());
        _data->loadData();
        _store.reset(new ModuleLoader());
        _store->initialize();
        _modules.reset(new ModuleCatalogue(*_data, *_store));
    }

    bool held(const Module& module) {
        return bool(_data->getModule(module.getName(), module.getVersion(), module.getType()));
    }
    std::string folderOf(const std::shared_ptr<Module>& module) { return _store->getModuleFolderPath(module); }
    std::string fileOf(const std::shared_ptr<Module>& module) { return _store->getModuleFilePath(module); }

    CatalogueDatabase _db;
    TempFolder _folder;
    std::unique_ptr<DataManager> _data;
    std::unique_ptr<ModuleLoader> _store;
    std::unique_ptr<ModuleCatalogue> _modules;
};

using ModuleCatalogueDeathTest = ModuleCatalogueTest;

}  // namespace

// Each round starts two uploads and two removals of one module at once;
// between rounds the catalogue must hold the module exactly when its folder
// holds one complete upload.
TEST_F(ModuleCatalogueTest, RacingUploadsAndRemovalsLeaveFilesAndRowsInStep) {
    const auto module = std::make_shared<Module>("raced", "1.0", 1, "raced module");
    const std::vector<std::string> contents = {std::string(3000, 'a'), std::string(5000, 'b')};
    for (int round = 0; round < 40; ++round) {
        std::vector<std::thread> threads;
        for (const std::string& content : contents) {
            threads.emplace_back([&, content] {
                try {
                    _modules->upload(module, fileWith(content));
                } catch (const Poco::Exception&) {
                    // Refused while the module is held: the rule under test.
                }
            });
            threads.emplace_back([&] { _modules->remove("raced", "1.0", 1); });
        }
        for (auto& thread : threads) thread.join();

        const bool hasFolder = Poco::File(folderOf(module)).exists();
        ASSERT_EQ(held(*module), hasFolder) << "round " << round;
        if (hasFolder) {
            const std::string stored = readAll(fileOf(module));
            ASSERT_TRUE(stored == contents[0] || stored == contents[1]) << "round " << round;
        }
    }
    _modules->remove("raced", "1.0", 1);
    EXPECT_FALSE(held(*module));
    EXPECT_FALSE(Poco::File(folderOf(module)).exists());
    _modules->upload(module, fileWith("after the race"));
    EXPECT_TRUE(held(*module));
    EXPECT_EQ("after the race", readAll(fileOf(module)));
}

// A database step that fails, injected with a trigger: an operation answered
// with an error leaves the row and the folder as they were, and the same
// operation works once the database does.
TEST_F(ModuleCatalogueTest, AFailedDatabaseStepLeavesRowAndFolderAsTheyWere) {
    // A module row the catalogue cannot read back: the reread after the
    // operation fails.
    const std::string unreadableRow = "INSERT INTO module (name, version, type, description) VALUES ('bad', '1', 9, '')";
    enum class Operation { UPLOAD, REMOVE };
    struct Case {
        std::string what;
        Operation operation;
        std::string trigger;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"upload whose reread fails", Operation::UPLOAD,
         "CREATE TRIGGER injected AFTER INSERT ON module WHEN NEW.name = 'faulty' BEGIN " + unreadableRow + "; END",
         "Failed create Module object. Incorrect module type"},
        {"removal whose row delete fails", Operation::REMOVE,
         "CREATE TRIGGER injected BEFORE DELETE ON module WHEN OLD.name = 'faulty' "
         "BEGIN SELECT RAISE(ABORT, 'injected failure'); END",
         "injected failure"},
        {"removal whose reread fails", Operation::REMOVE,
         "CREATE TRIGGER injected AFTER DELETE ON module WHEN OLD.name = 'faulty' BEGIN " + unreadableRow + "; END",
         "Failed create Module object. Incorrect module type"},
    };
    const auto module = std::make_shared<Module>("faulty", "1.0", 1, "faulty module");
    const auto run = [&](Operation operation) {
        return catalogue_test::failure([&] {
            if (operation == Operation::UPLOAD) {
                _modules->upload(module, fileWith("stored file"));
            } else {
                _modules->remove("faulty", "1.0", 1);
            }
        });
    };
    const auto expectHeld = [&](bool expected, const std::string& what) {
        EXPECT_EQ(expected, held(*module)) << what;
        EXPECT_EQ(expected ? 1 : 0, _db.count("SELECT count(*) FROM module")) << what;
        EXPECT_EQ(expected, Poco::File(folderOf(module)).exists()) << what;
        if (expected) {
            const auto file = _modules->download(module, nullptr);
            EXPECT_EQ("stored file", std::string(file->getData(), file->getSize())) << what;
        }
    };

    for (const auto& c : cases) {
        const bool before = c.operation == Operation::REMOVE;
        if (before) _modules->upload(module, fileWith("stored file"));
        _db.execute(c.trigger);
        // Twice: a retry must not pile anything up either.
        for (int attempt = 0; attempt < 2; ++attempt) {
            EXPECT_NE(std::string::npos, run(c.operation).find(c.message)) << c.what;
            expectHeld(before, c.what);
        }
        _db.execute("DROP TRIGGER injected");
        EXPECT_EQ("", run(c.operation)) << c.what;
        expectHeld(!before, c.what);
        // A restarted catalogue agrees with the folder.
        DataManager restarted;
        restarted.loadData();
        EXPECT_EQ(!before, bool(restarted.getModule("faulty", "1.0", 1))) << c.what;
        _modules->remove("faulty", "1.0", 1);
    }
}

// The child is killed while the module's file is half written, as a crash
// of the server would leave it.
TEST_F(ModuleCatalogueDeathTest, AWriteCutShortLeavesNoFragmentAndTheModuleCanBeUploadedAgain) {
    const auto module = std::make_shared<Module>("cut", "1.0", 3, "cut module");
    const std::string whole(1 << 20, 'w');
    EXPECT_EXIT(
        {
            _store->setWriteObserver([](const std::string&, std::size_t written) {
                if (written >= 128 * 1024) std::raise(SIGKILL);
            });
            _modules->upload(module, fileWith(whole));
        },
        ::testing::KilledBySignal(SIGKILL), "");

    // Nothing under the module's own name, nothing catalogued or served.
    EXPECT_FALSE(Poco::File(fileOf(module)).exists());
    EXPECT_FALSE(held(*module));
    EXPECT_THROW(_modules->download(module, nullptr), Poco::Exception);
    // The fragment lies under the temporary name only.
    const std::string part = fileOf(module) + ".part";
    EXPECT_TRUE(Poco::File(part).exists());

    _modules->upload(module, fileWith("complete"));
    EXPECT_TRUE(held(*module));
    EXPECT_EQ("complete", readAll(fileOf(module)));
    EXPECT_FALSE(Poco::File(part).exists());
    const auto file = _modules->download(module, nullptr);
    EXPECT_EQ("complete", std::string(file->getData(), file->getSize()));
}

// Once the catalogue refuses changes (the stop), an upload or a removal is
// refused before it touches a file: a leftover folder stays as it is, and so
// do a held module's row and folder.
TEST_F(ModuleCatalogueTest, OnceStoppingUploadsAndRemovalsTouchNoFile) {
    const auto kept = std::make_shared<Module>("held", "1.0", 1, "held module");
    const auto leftover = std::make_shared<Module>("leftover", "1.0", 1, "leftover module");
    _modules->upload(kept, fileWith("held file"));
    _store->saveModule(leftover, fileWith("leftover file"));
    _data->refuseChanges();

    struct Case {
        std::string what;
        std::function<void()> operation;
    };
    const std::vector<Case> cases = {
        {"upload over a leftover", [&] { _modules->upload(leftover, fileWith("new file")); }},
        {"upload of a new module",
         [&] { _modules->upload(std::make_shared<Module>("new", "1.0", 1, ""), fileWith("new file")); }},
        {"removal of a held module", [&] { _modules->remove("held", "1.0", 1); }},
        {"removal of a leftover", [&] { _modules->remove("leftover", "1.0", 1); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("Change not made: the server is stopping", catalogue_test::failure(c.operation)) << c.what;
        EXPECT_TRUE(held(*kept)) << c.what;
        EXPECT_EQ(1, _db.count("SELECT count(*) FROM module")) << c.what;
        EXPECT_EQ("held file", readAll(fileOf(kept))) << c.what;
        EXPECT_EQ("leftover file", readAll(fileOf(leftover))) << c.what;
        EXPECT_FALSE(Poco::File(_folder.path() + "/store/new_1.0_1").exists()) << c.what;
    }
}
