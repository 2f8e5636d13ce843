/*
 * Tests a ModuleLoader in engine mode. initializeEngine(81) places files under an engine_port_81
 * folder beneath module.path. getCudaModule and getLibrary fetch a module from the master through
 * /binary/download_module, write it into that folder, load it through the current GpuBackend or
 * Poco::SharedLibrary, and cache the handle. The fixture sets the master's address, port, time-out
 * and byte order before initializeEngine is called. The tests count downloads on StandInMaster and
 * loads on HostGpuBackend. Those counts show when a cached handle is reused, when
 * unloadCudaModules, unloadLibraries or clear empty the cache, and that a failure leaves nothing
 * cached.
 */
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/SharedLibrary.h>
#include <gtest/gtest.h>

#include "catalogue/ModuleLoader.h"
#include "gpu/HostGpuBackend.h"
#include "tests/catalogue/Failure.h"
#include "tests/catalogue/ModuleFiles.h"
#include "tests/master/LogCapture.h"
#include "tests/support/ConfigKey.h"
#include "tests/support/StandInMaster.h"
#include "tests/support/TempFolder.h"

using namespace vexa_server;
using catalogue_test::failure;
using catalogue_test::readAll;
using vexa_test::ConfigKey;
using vexa_test::StandInMaster;

namespace {

// The request path counted on the master. Each rise of this count means a module was fetched, not
// served from the cache.
const char* const kDownload = "/binary/download_module";

// An engine-mode store for port 81 under a fresh module.path, talking to a
// stand-in master, with the host GPU backend current.
class EngineModules : public ::testing::Test {
protected:
    // The backend is made current and every key is set before initializeEngine runs, so the engine
    // mode starts with a complete configuration. The ConfigKey objects stay alive in _keys until
    // the fixture ends.
    void SetUp() override {
        GpuBackend::setCurrent(_gpu);
        _keys.emplace_back(new ConfigKey("module.path", _folder.path()));
        _keys.emplace_back(new ConfigKey("master.ipaddress", "127.0.0.1"));
        _keys.emplace_back(new ConfigKey("master.port", std::to_string(_master.port())));
        _keys.emplace_back(new ConfigKey("communication.timeout", "5"));
        _keys.emplace_back(new ConfigKey("communication.network.byte.order", "1"));
        // Port 81 gives the engine_port_81 folder that engineFolder() names.
        _loader.initializeEngine(81);
    }
    // Clearing the current backend keeps this test's HostGpuBackend from serving any later test.
    void TearDown() override { GpuBackend::setCurrent(nullptr); }

    // Ends with a separator, so callers append a relative file path to it directly.
    std::string engineFolder() const { return _folder.path() + "/engine_port_81/"; }
    bool exists(const std::string& path) const { return Poco::File(path).exists(); }

    TempFolder _folder;
    StandInMaster _master{true};
    std::shared_ptr<HostGpuBackend> _gpu = std::make_shared<HostGpuBackend>();
    std::vector<std::unique_ptr<ConfigKey>> _keys;
    // Declared last, so it is destroyed first, before the keys, the backend, the master and the
    // folder it uses.
    ModuleLoader _loader;
};

// The two forms of getCudaModule and the file each one loads.
struct Form {
    const char* name;
    // The module type asked for. Type 2 is the one whose file name carries the capability, as the
    // two file paths in forms() show.
    int type;
    int major;
    int minor;
    const char* file;  // below the engine folder
    // Calls the getCudaModule overload that matches this form. Only the capability form passes
    // major and minor.
    std::function<GpuBackend::Module(ModuleLoader&)> load;
};

// Built once on first use and shared by every test that loops over both forms. Major 8 and minor 6
// appear in the file as the suffix _sm86.
const std::vector<Form>& forms() {
    static const std::vector<Form> table = {
        {"without capability", 1, 0, 0, "gemm_1.0_1/gemm_1.0_1",
         [](ModuleLoader& l) { return l.getCudaModule("gemm", "1.0", 1); }},
        {"with capability", 2, 8, 6, "gemm_1.0_2/gemm_1.0_2_sm86",
         [](ModuleLoader& l) { return l.getCudaModule("gemm", "1.0", 2, 8, 6); }},
    };
    return table;
}

}  // namespace

// module.path with or without a trailing slash must give the same engine paths. For example, both
// give engineFolder() + "m_1_1/m_1_1".
TEST_F(EngineModules, EngineFolderIsNamedAfterThePortUnderTheModulePath) {
    EXPECT_EQ(engineFolder() + "m_1_1/m_1_1", _loader.getModuleFilePath("m", "1", 1));
    // Set before other is made, so other's initializeEngine reads the form that ends in a slash.
    ConfigKey slash("module.path", _folder.path() + "/");
    ModuleLoader other;
    other.initializeEngine(81);
    EXPECT_EQ(_loader.getModuleFilePath("m", "1", 1), other.getModuleFilePath("m", "1", 1));
    // Nothing is made until a module is loaded.
    EXPECT_FALSE(exists(engineFolder()));
}

// For each form, the first load downloads once, writes the file and loads its image. The second
// load returns the same handle and the download count does not change.
TEST_F(EngineModules, SecondLoadReturnsTheCachedHandleWithoutDownload) {
    for (const Form& form : forms()) {
        _master.addModuleFile("gemm", "1.0", form.type, std::string("image of ") + form.name, form.major, form.minor);
        const std::size_t before = _master.count(kDownload);
        GpuBackend::Module first = form.load(_loader);
        ASSERT_TRUE(first) << form.name;
        EXPECT_EQ(std::string("image of ") + form.name, _gpu->moduleImage(first));
        EXPECT_EQ(std::string("image of ") + form.name, readAll(engineFolder() + form.file));
        EXPECT_EQ(first, form.load(_loader)) << form.name;
        // before + 1 means exactly one download for two loads of the same form.
        EXPECT_EQ(before + 1, _master.count(kDownload)) << form.name;
    }
    // Two forms give two distinct loaded modules, and neither was loaded twice.
    EXPECT_EQ(2u, _gpu->loadedModules());
}

TEST_F(EngineModules, FailedDownloadLeavesNoFolderAndIsTriedAgain) {
    // A copy left by an earlier run goes as well.
    Poco::File(engineFolder() + "gemm_1.0_2").createDirectories();
    std::ofstream(engineFolder() + "gemm_1.0_2/gemm_1.0_2_sm86") << "stale";
    for (const Form& form : forms()) {
        const std::string message = failure([&] { form.load(_loader); });
        // rfind(prefix, 0) returns 0 only when the message starts with the prefix.
        EXPECT_EQ(0u, message.rfind("Failed download module file: ", 0)) << message;
        // parent() of form.file is the module's own folder, for example gemm_1.0_2/. That folder
        // must be gone after the failure.
        EXPECT_FALSE(exists(engineFolder() + Poco::Path(form.file).parent().toString())) << form.name;
    }
    // A failed download never reaches the GPU backend.
    EXPECT_EQ(0, _gpu->calls(HostGpuBackend::LOAD_MODULE));

    for (const Form& form : forms()) {
        _master.addModuleFile("gemm", "1.0", form.type, "fixed", form.major, form.minor);
        EXPECT_EQ("fixed", _gpu->moduleImage(form.load(_loader))) << form.name;
    }
    // Two failed and two successful downloads. A failure is not cached, so each form is fetched
    // again.
    EXPECT_EQ(4u, _master.count(kDownload));
}

TEST_F(EngineModules, LibraryDownloadThatFailsLeavesNoFolder) {
    // No file is registered on the master for lib, so the download fails with some message.
    EXPECT_NE("", failure([&] { _loader.getLibrary("lib", "1.0", 1); }));
    EXPECT_FALSE(exists(engineFolder() + "lib_1.0_1"));
}

TEST_F(EngineModules, RejectedImageNamesThePathAndTheDriverErrorAndKeepsTheFile) {
    _master.addModuleFile("gemm", "1.0", 1, "rejected image");
    // The injected driver error applies only to the next load. The message must name the file path
    // and the driver error, and the downloaded file stays on disk.
    _gpu->failNext(HostGpuBackend::LOAD_MODULE, HostGpuBackend::kDriverInvalidImage);
    const std::string path = engineFolder() + "gemm_1.0_1/gemm_1.0_1";
    EXPECT_EQ("Failed load module. Path:  " + path + " Error: CUDA_ERROR_INVALID_IMAGE",
              failure([&] { _loader.getCudaModule("gemm", "1.0", 1); }));
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(0u, _gpu->loadedModules());

    // Nothing was cached: the next request fetches and loads anew.
    _master.addModuleFile("gemm", "1.0", 1, "good image");
    EXPECT_EQ("good image", _gpu->moduleImage(_loader.getCudaModule("gemm", "1.0", 1)));
    // The rejected load is followed by a second download, which makes 2.
    EXPECT_EQ(2u, _master.count(kDownload));
}

TEST_F(EngineModules, UnloadEmptiesTheCacheAndLogsARefusedUnload) {
    _master.addModuleFile("a", "1", 1, "a image");
    _master.addModuleFile("b", "1", 1, "b image");
    _loader.getCudaModule("a", "1", 1);
    _loader.getCudaModule("b", "1", 1);
    ASSERT_EQ(2u, _gpu->loadedModules());

    LogCapture log("ModuleLoader");
    // Only the first unload fails, for module a. Exactly one error line is logged, and both
    // unloads are still attempted.
    _gpu->failNext(HostGpuBackend::UNLOAD_MODULE, HostGpuBackend::kDriverInvalidHandle);
    _loader.unloadCudaModules();
    EXPECT_EQ(1, log.count(Poco::Message::PRIO_ERROR, "Failed unload module. Path: " + engineFolder() +
                                                          "a_1_1/a_1_1 Error: CUDA_ERROR_INVALID_HANDLE"));
    EXPECT_EQ(1u, log.lines().size());
    // An unload failure does not stop the loop: both modules get an unload call.
    EXPECT_EQ(2, _gpu->calls(HostGpuBackend::UNLOAD_MODULE));

    // Both were forgotten: each is fetched again.
    _loader.getCudaModule("a", "1", 1);
    _loader.getCudaModule("b", "1", 1);
    // Two downloads at the start plus two after the cache was emptied.
    EXPECT_EQ(4u, _master.count(kDownload));
}

TEST_F(EngineModules, SharedLibraryModuleLoadsThroughPoco) {
    // The bytes of the test library file are served as the module.
    _master.addModuleFile("native", "1.0", 1, readAll(VEXA_TEST_MODULE));
    std::shared_ptr<Poco::SharedLibrary> library = _loader.getLibrary("native", "1.0", 1);
    ASSERT_TRUE(library && library->isLoaded());
    ASSERT_TRUE(library->hasSymbol("vexaTestModuleAnswer"));
    auto answer = reinterpret_cast<int (*)(int)>(library->getSymbol("vexaTestModuleAnswer"));
    // The library's exported function is expected to turn 3 into 7.
    EXPECT_EQ(7, answer(3));
    // The same shared_ptr comes back from the cache, with still only one download.
    EXPECT_EQ(library, _loader.getLibrary("native", "1.0", 1));
    EXPECT_EQ(1u, _master.count(kDownload));

    _loader.unloadLibraries();
    // unloadLibraries unloads a library even while the caller still holds the pointer to it.
    EXPECT_FALSE(library->isLoaded());
}

TEST_F(EngineModules, SharedLibraryThatCannotLoadIsNotCached) {
    // Bytes that are not a library. Each call downloads and then fails to load, so nothing is
    // cached and there are 2 downloads.
    _master.addModuleFile("native", "1.0", 1, "not a library");
    EXPECT_THROW(_loader.getLibrary("native", "1.0", 1), Poco::LibraryLoadException);
    EXPECT_THROW(_loader.getLibrary("native", "1.0", 1), Poco::LibraryLoadException);
    EXPECT_EQ(2u, _master.count(kDownload));
}

// Both threads make the first request at once. The loader must let only one download and load, and
// both threads get the same handle.
TEST_F(EngineModules, TwoThreadsAskingForOneModuleDownloadItOnce) {
    _master.addModuleFile("gemm", "1.0", 1, "image");
    GpuBackend::Module handles[2] = {nullptr, nullptr};
    std::thread first([&] { handles[0] = _loader.getCudaModule("gemm", "1.0", 1); });
    std::thread second([&] { handles[1] = _loader.getCudaModule("gemm", "1.0", 1); });
    first.join();
    second.join();
    EXPECT_TRUE(handles[0]);
    EXPECT_EQ(handles[0], handles[1]);
    EXPECT_EQ(1u, _master.count(kDownload));
    EXPECT_EQ(1u, _gpu->loadedModules());
}

// Type 7 is refused by the type check alone: no request reaches the master and no engine folder is
// made.
TEST_F(EngineModules, TypeOutsideTheRangeFailsBeforeAnyFileOrDownload) {
    EXPECT_EQ("Failed create Module object. Incorrect module type",
              failure([&] { _loader.getCudaModule("gemm", "1.0", 7); }));
    EXPECT_EQ("Failed create Module object. Incorrect module type",
              failure([&] { _loader.getLibrary("gemm", "1.0", 7); }));
    EXPECT_TRUE(_master.requests().empty());
    EXPECT_FALSE(exists(engineFolder()));
}

TEST_F(EngineModules, ClearUnloadsEverythingBeforeDeletingTheFolder) {
    _master.addModuleFile("gemm", "1.0", 1, "image");
    _master.addModuleFile("native", "1.0", 1, readAll(VEXA_TEST_MODULE));
    _loader.getCudaModule("gemm", "1.0", 1);
    auto library = _loader.getLibrary("native", "1.0", 1);
    ASSERT_TRUE(exists(engineFolder()));

    // clear unloads the CUDA modules and the libraries, then deletes the engine folder.
    _loader.clear();
    EXPECT_FALSE(exists(engineFolder()));
    EXPECT_EQ(0u, _gpu->loadedModules());
    EXPECT_FALSE(library->isLoaded());
    // A load after clear fetches the module again.
    _loader.getCudaModule("gemm", "1.0", 1);
    // Two downloads before clear and one after it.
    EXPECT_EQ(3u, _master.count(kDownload));
}

TEST(ModuleLoaderEngineMode, LoadingBeforeInitializeEngineIsRefused) {
    // initialize() is called without initializeEngine. module.path names a folder that does not
    // exist, so the refusal cannot depend on the store.
    ConfigKey modulePath("module.path", "/nonexistent-vexa-store");
    ModuleLoader loader;
    loader.initialize();
    EXPECT_EQ("Failed load module. The engine mode is not initialized",
              failure([&] { loader.getCudaModule("gemm", "1.0", 1); }));
    EXPECT_EQ("Failed load module. The engine mode is not initialized",
              failure([&] { loader.getLibrary("gemm", "1.0", 1); }));
}
