/*
 * Tests the ModuleLoader's module store, with module.path pointing into a TempFolder sandbox. It
 * checks how file paths follow from name, version, type and capability. It checks how saveModule,
 * getModuleFile and removeModule create, read and delete a module's own folder. It also checks
 * that any name that could leave the base folder is refused before any file is touched. Each
 * loader is made after module.path is set in Config::fallback(), and tree() takes snapshots of the
 * sandbox to prove nothing else changed. The last two tests cover the singleton and a missing
 * configuration key.
 */
#include <sys/resource.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <Poco/DirectoryIterator.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <gtest/gtest.h>

#include "catalogue/ModuleLoader.h"
#include "model/Config.h"
#include "tests/catalogue/Failure.h"
#include "tests/catalogue/ModuleFiles.h"
#include "tests/support/TempFolder.h"

using namespace vexa_server;
using catalogue_test::failure;
using catalogue_test::fileWith;
using catalogue_test::readAll;

namespace {

// The message each of the five calls must throw for every unsafe name.
const char* const kUnsafeName = "Failed create module file path. Incorrect module name or version";

// Every path below root, for checking that nothing else was touched.
std::set<std::string> tree(const std::string& root) {
    // Walks the folders depth first with an explicit stack. Links are recorded but never followed,
    // so a link cannot loop or lead outside root. root itself is not in the set.
    std::set<std::string> paths;
    std::vector<std::string> pending = {root};
    while (!pending.empty()) {
        const std::string dir = pending.back();
        pending.pop_back();
        for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
            paths.insert(it->path());
            // isLink is checked as well as isDirectory, so a link that points at a folder is
            // listed but its contents are not walked.
            if (it->isDirectory() && !it->isLink()) pending.push_back(it->path());
        }
    }
    return paths;
}

// A sandbox folder holding the store's base folder "store" (not yet made),
// so that anything written beside the store shows up.
class ModuleStore : public ::testing::Test {
protected:
    void SetUp() override {
        _folder.reset(new TempFolder());
        // makeDirectory makes the temp folder a directory path, so Poco::Path(_sandbox, "store")
        // appends store instead of replacing the last part.
        _sandbox = Poco::Path(Poco::Path(_folder->path()).makeDirectory());
        _base = Poco::Path(_sandbox, "store").toString();
        // The base folder is only named here. The loader must create it on the first save.
        useBase(_base);
    }
    // Deletes the sandbox together with everything the test wrote.
    void TearDown() override { _folder.reset(); }

    // module.path must be set before initialize, which reads it. A fresh loader means no state
    // from the previous base remains.
    void useBase(const std::string& base) {
        Config::fallback().setString("module.path", base);
        _loader.reset(new ModuleLoader());
        _loader->initialize();
    }

    // The absolute path of a relative path below the sandbox, for example
    // under("store/m_1_1/m_1_1").
    std::string under(const std::string& relative) const {
        return Poco::Path(_sandbox, Poco::Path(relative)).toString();
    }

    std::unique_ptr<TempFolder> _folder;
    Poco::Path _sandbox;
    std::string _base;
    std::unique_ptr<ModuleLoader> _loader;
};

}  // namespace

TEST_F(ModuleStore, FileNamesFollowTheModuleAndItsType) {
    struct Case {
        int type;
        int major;
        int minor;
        std::string file;
    };
    // Folder and file are both named name_version_type. Only type 2 appends _sm plus major and
    // minor, so 8 and 6 give m_1.0_2_sm86. Type 4 saved with 7 and 5 still ends in plain m_1.0_4.
    const std::vector<Case> cases = {
        {0, 8, 6, "store/m_1.0_0/m_1.0_0"}, {1, 8, 6, "store/m_1.0_1/m_1.0_1"},
        {2, 8, 6, "store/m_1.0_2/m_1.0_2_sm86"}, {3, 8, 6, "store/m_1.0_3/m_1.0_3"},
        {4, 7, 5, "store/m_1.0_4/m_1.0_4"},
    };
    for (const auto& c : cases) {
        auto module = std::make_shared<Module>("m", "1.0", c.type);
        _loader->saveModule(module, fileWith("code", c.major, c.minor));
        EXPECT_EQ("code", readAll(under(c.file))) << c.type;
    }
    // The overload with major and minor takes the capability directly: 7 and 5 give _sm75.
    EXPECT_EQ(under("store/m_1.0_2/m_1.0_2_sm75"), _loader->getModuleFilePath("m", "1.0", 2, 7, 5));
    // Given only the module, type 2 gets no capability suffix.
    EXPECT_EQ(under("store/m_1.0_2/m_1.0_2"), _loader->getModuleFilePath(std::make_shared<Module>("m", "1.0", 2)));
}

TEST_F(ModuleStore, BaseFolderWithOrWithoutSeparatorGivesTheSamePaths) {
    const std::string without = _loader->getModuleFilePath("m", "1", 1);
    // The same base with a trailing '/' must give the same path.
    useBase(_base + "/");
    EXPECT_EQ(without, _loader->getModuleFilePath("m", "1", 1));
    EXPECT_EQ(under("store/m_1_1/m_1_1"), without);
}

TEST_F(ModuleStore, FirstSaveCreatesTheBaseFolder) {
    ASSERT_FALSE(Poco::File(_base).exists());
    _loader->saveModule(std::make_shared<Module>("m", "1", 1), fileWith("x"));
    EXPECT_TRUE(Poco::File(_base).isDirectory());
}

TEST_F(ModuleStore, DownloadOfOrdinaryModuleIgnoresTheRequestedCapability) {
    auto module = std::make_shared<Module>("m", "1", 1);
    _loader->saveModule(module, fileWith("bytes"));
    // The request's own path and its capability 8.6 are ignored for type 1. The reply carries the
    // store path and 0.0.
    const auto file = _loader->getModuleFile(module, std::make_shared<ModuleFile>("engine/own/path", 8, 6));
    EXPECT_EQ(under("store/m_1_1/m_1_1"), file->getPath());
    EXPECT_EQ(0, file->getMajor());
    EXPECT_EQ(0, file->getMinor());
    EXPECT_EQ("bytes", std::string(file->getData(), file->getSize()));
}

// A type 2 file is kept per capability. 8.6 is found, while 7.5 and an unsaved module report the
// path that was looked for.
TEST_F(ModuleStore, DownloadOfPerCapabilityModuleNeedsTheSavedCapability) {
    auto module = std::make_shared<Module>("m", "1", 2);
    _loader->saveModule(module, fileWith("sm86", 8, 6));
    const auto file = _loader->getModuleFile(module, std::make_shared<ModuleFile>("", 8, 6));
    EXPECT_EQ(8, file->getMajor());
    EXPECT_EQ(6, file->getMinor());
    EXPECT_EQ("sm86", std::string(file->getData(), file->getSize()));

    EXPECT_EQ("Failed download module. Can not file module file: " + under("store/m_1_2/m_1_2_sm75"),
              failure([&] { _loader->getModuleFile(module, std::make_shared<ModuleFile>("", 7, 5)); }));
    EXPECT_EQ("Failed download module. Can not file module file: " + under("store/n_1_1/n_1_1"),
              failure([&] {
                  _loader->getModuleFile(std::make_shared<Module>("n", "1", 1), std::make_shared<ModuleFile>(""));
              }));
}

TEST_F(ModuleStore, SavingAgainIsRefusedUntilRemoved) {
    // Every type from 0 to 4 is refused on a second save while its folder exists, and the first
    // file is left as it was. Type 2 is read at 8.6, the capability of every save here that
    // succeeds.
    for (const int type : {0, 1, 2, 3, 4}) {
        auto module = std::make_shared<Module>("m", "1", type);
        _loader->saveModule(module, fileWith("first", 8, 6));
        const std::string folder = under("store/m_1_" + std::to_string(type) + "/");
        EXPECT_EQ("Failed save module. Directory: " + folder + " already exist",
                  failure([&] { _loader->saveModule(module, fileWith("second", 7, 5)); }));
        const std::string path =
            type == 2 ? _loader->getModuleFilePath(module, 8, 6) : _loader->getModuleFilePath(module);
        EXPECT_EQ("first", readAll(path));

        // After removeModule the folder is gone, and the same module can be saved again.
        _loader->removeModule(module);
        EXPECT_FALSE(Poco::File(folder).exists());
        _loader->saveModule(module, fileWith("third", 8, 6));
        EXPECT_EQ("third", readAll(path));
    }
}

// removeModule returns without error when the base or the module folder is missing. Extra files
// and subfolders inside the module folder go with it, and the sibling module keep stays.
TEST_F(ModuleStore, RemovalTakesTheWholeFolderAndMissingIsNoError) {
    auto module = std::make_shared<Module>("m", "1", 1);
    _loader->removeModule(module);  // no base folder yet
    _loader->saveModule(module, fileWith("x"));
    Poco::File(under("store/m_1_1/sub/deeper")).createDirectories();
    std::ofstream(under("store/m_1_1/sub/deeper/extra")) << "y";
    std::ofstream(under("store/m_1_1/other")) << "z";
    _loader->saveModule(std::make_shared<Module>("keep", "1", 1), fileWith("k"));

    _loader->removeModule(module);
    EXPECT_FALSE(Poco::File(under("store/m_1_1")).exists());
    EXPECT_TRUE(Poco::File(under("store/keep_1_1/keep_1_1")).exists());
    _loader->removeModule(module);  // already gone
}

TEST_F(ModuleStore, HostileNamesTouchNothing) {
    // Targets that a path escaping the base folder would reach.
    Poco::File(under("store")).createDirectories();
    Poco::File(under("x_1_1")).createDirectories();
    std::ofstream(under("x_1_1/x_1_1")) << "victim";
    const std::set<std::string> before = tree(_sandbox.toString());

    struct Case {
        std::string name;
        std::string version;
    };
    // Each case breaks one rule: a separator of either kind, a parent step, an absolute name, a
    // NUL byte (built with length 3 so it is not cut off), a control character, or more than 200
    // bytes in the name or the version.
    const std::vector<Case> cases = {
        {"../x", "1"}, {"x", "../1"}, {"a/b", "1"}, {"a\\b", "1"}, {"..\\x", "1"}, {"/etc", "1"},
        {std::string("a\0b", 3), "1"}, {"a\nb", "1"}, {"a\x7f", "1"}, {std::string(201, 'n'), "1"},
        {"n", std::string(201, 'v')},
    };
    for (const auto& c : cases) {
        auto module = std::make_shared<Module>(c.name, c.version, 1);
        const std::vector<std::function<void()>> calls = {
            [&] { _loader->saveModule(module, fileWith("evil")); },
            [&] { _loader->getModuleFile(module, std::make_shared<ModuleFile>("")); },
            [&] { _loader->removeModule(module); },
            [&] { _loader->getModuleFilePath(module); },
            [&] { _loader->getModuleFilePath(c.name, c.version, 2, 8, 6); },
        };
        // Every one of the five calls must throw kUnsafeName. The index i in the trace tells which
        // call failed.
        for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(kUnsafeName, failure(calls[i])) << c.name << " " << i;
    }
    // The sandbox tree is unchanged, down to the victim's content.
    EXPECT_EQ(before, tree(_sandbox.toString()));
    EXPECT_EQ("victim", readAll(under("x_1_1/x_1_1")));
}

TEST_F(ModuleStore, LongestAcceptedNameIsTwoHundredBytes) {
    // 200 bytes is accepted, while the 201-byte cases above are refused.
    auto module = std::make_shared<Module>(std::string(200, 'n'), "1", 1);
    _loader->saveModule(module, fileWith("ok"));
    EXPECT_EQ("ok", readAll(_loader->getModuleFilePath(module)));
}

TEST_F(ModuleStore, FailedWriteRemovesTheFolderItMade) {
    // A file-size limit makes the write fail for real; the signal it would
    // raise is ignored so that write() reports the error instead.
    auto module = std::make_shared<Module>("big", "1", 1);
    const std::string path = _loader->getModuleFilePath(module);
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &saved));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Files are limited to 4096 bytes, so the 1 MiB write fails partway.
    small.rlim_cur = 4096;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    const std::string message = failure([&] { _loader->saveModule(module, fileWith(std::string(1 << 20, 'b'))); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ("Failed save module. Can not write module file: " + path, message);
    // The folder the save created is removed as well, not only the partial file. The next save
    // therefore does not meet an existing folder.
    EXPECT_FALSE(Poco::File(under("store/big_1_1")).exists());
    _loader->saveModule(module, fileWith("fits"));
    EXPECT_EQ("fits", readAll(path));
}

TEST(ModuleLoader, ConcurrentFirstUseGivesOneInstance) {
    std::vector<ModuleLoader*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Eight threads call getInstance at once. Every result must equal a later call, so exactly one
    // instance was made.
    for (auto& slot : seen) threads.emplace_back([&slot] { slot = ModuleLoader::getInstance(); });
    for (auto& t : threads) t.join();
    for (auto* p : seen) EXPECT_EQ(ModuleLoader::getInstance(), p);
}

TEST(ModuleLoader, MissingConfigurationKeyFailsInitialize) {
    // With the key gone from the fallback configuration, initialize must throw
    // Poco::NotFoundException.
    Config::fallback().remove("module.path");
    ModuleLoader loader;
    EXPECT_THROW(loader.initialize(), Poco::NotFoundException);
}
