/*
 * Keeps module files on disk, each in its own folder under a base directory, and in engine mode
 * fetches missing ones from the master and loads them as GPU modules or shared libraries. Every
 * path comes from storePath, which refuses unsafe names and joins name, version and type into the
 * folder and file name. A file is written as a ".part" file, synced, renamed into place, and then
 * its folder is synced, so a stored file is either complete or absent. The public operations take
 * `_mutex` and then call the unlocked helpers, so saves, removals, fetches and the two load
 * caches, keyed by file path, change one at a time.
 */
#include "catalogue/ModuleLoader.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>

#include "catalogue/EngineHTTPClient.h"
#include "gpu/DriverErrorNames.h"
#include "model/Config.h"

namespace vexa_server {

namespace {

// Longest name or version the store accepts: the folder and file names must
// stay within what file systems allow (255 bytes) with the other parts.
constexpr std::size_t kMaxNamePart = 200;

// Refuses any part longer than kMaxNamePart bytes or holding '/', '\\', a byte below 0x20 or 0x7f;
// bytes are read unsigned, so UTF-8 bytes above 0x7f pass.
bool isSafeNamePart(const std::string& text) {
    if (text.size() > kMaxNamePart) return false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

void requireModule(const std::shared_ptr<Module>& module) {
    if (!module) throw Poco::Exception("Failed create module file path. Incorrect module name or version");
}

// Major and minor are written back to back, so 8 and 6 give "_sm86".
std::string capabilitySuffix(int major, int minor) {
    return "_sm" + std::to_string(major) + std::to_string(minor);
}

Poco::Path baseFolder(const std::string& directory) {
    Poco::Path base(directory);
    // Marks the whole configured path as a folder, so pushDirectory appends below it even when the
    // text has no trailing separator.
    base.makeDirectory();
    return base;
}

// Every module file name ends in its type's or its capability's digits, so
// no module file is ever taken for a temporary one or the other way round.
const char* const kPartSuffix = ".part";

// Bytes handed to the file system at once while a module file is written.
constexpr std::size_t kWritePiece = 64 * 1024;

// A file descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor() {
        if (_fd >= 0) ::close(_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return _fd; }
    // Closes now, reporting whether the close succeeded.
    bool close() {
        const int fd = _fd;
        _fd = -1;
        return ::close(fd) == 0;
    }

private:
    int _fd;
};

// Loops until every byte is written, since write may take fewer. An interrupted call is retried,
// and an error or a write of zero bytes ends with false.
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a rename in the folder survive a crash of the machine.
bool syncFolder(const std::string& folder) {
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The descriptor is closed explicitly only after fsync succeeds, so a failed close also counts
    // as failure; otherwise the destructor closes it.
    return fd.get() >= 0 && ::fsync(fd.get()) == 0 && fd.close();
}

}  // namespace

std::atomic<ModuleLoader*> ModuleLoader::instance{nullptr};
Poco::Mutex ModuleLoader::instanceMutex;

// Double-checked creation: the acquire load pairs with the release store, so a thread that sees
// the pointer sees the built loader, and the mutex lets only one thread construct it. The loader
// is never deleted.
ModuleLoader* ModuleLoader::getInstance() {
    ModuleLoader* loader = instance.load(std::memory_order_acquire);
    if (!loader) {
        Poco::Mutex::ScopedLock lock(instanceMutex);
        loader = instance.load(std::memory_order_relaxed);
        if (!loader) {
            loader = new ModuleLoader();
            instance.store(loader, std::memory_order_release);
        }
    }
    return loader;
}

void ModuleLoader::initialize() { _directory = Config::get().getString("module.path"); }

void ModuleLoader::setWriteObserver(std::function<void(const std::string&, std::size_t)> observer) {
    _writeObserver = std::move(observer);
}

std::string ModuleLoader::folderName(const std::string& name, const std::string& version, int type) {
    return name + "_" + version + "_" + std::to_string(type);
}

bool ModuleLoader::isStorableName(const std::string& name, const std::string& version) {
    return isSafeNamePart(name) && isSafeNamePart(version);
}

// A null fileSuffix yields the folder path; a suffix yields the file inside it, named after the
// folder, e.g. <dir>/a_1_2/a_1_2_sm86 for name "a", version "1", type 2, major 8 and minor 6.
Poco::Path ModuleLoader::storePath(const std::string& name, const std::string& version, int type,
                                  const std::string* fileSuffix) const {
    // Name and version come from clients and engines: without separators and
    // control bytes the component is one plain folder name, and since it
    // always ends in "_<type>" it can be neither "." nor "..".
    if (!isStorableName(name, version)) {
        throw Poco::Exception("Failed create module file path. Incorrect module name or version");
    }
    const std::string component = folderName(name, version, type);
    Poco::Path path = baseFolder(_directory);
    path.pushDirectory(component);
    if (fileSuffix) path.setFileName(component + *fileSuffix);
    return path;
}

std::string ModuleLoader::getModuleFilePath(const std::string& name, const std::string& version, int type) const {
    // An empty suffix names the file exactly like its folder, the form used for every type but 2.
    const std::string noSuffix;
    return storePath(name, version, type, &noSuffix).toString();
}

std::string ModuleLoader::getModuleFilePath(const std::string& name, const std::string& version, int type,
                                            int major, int minor) const {
    const std::string suffix = capabilitySuffix(major, minor);
    return storePath(name, version, type, &suffix).toString();
}

std::string ModuleLoader::getModuleFilePath(const std::shared_ptr<Module>& module) const {
    requireModule(module);
    return getModuleFilePath(module->getName(), module->getVersion(), module->getType());
}

std::string ModuleLoader::getModuleFilePath(const std::shared_ptr<Module>& module, int major, int minor) const {
    requireModule(module);
    return getModuleFilePath(module->getName(), module->getVersion(), module->getType(), major, minor);
}

std::string ModuleLoader::getModuleFolderPath(const std::shared_ptr<Module>& module) const {
    requireModule(module);
    return storePath(module->getName(), module->getVersion(), module->getType(), nullptr).toString();
}

std::string ModuleLoader::getDownloadPath(const std::shared_ptr<Module>& module,
                                          const std::shared_ptr<ModuleFile>& requested) const {
    requireModule(module);
    // Only type 2 keeps one file per major and minor; a missing request falls back to 0 and 0,
    // which gives "_sm00".
    if (module->getType() != 2) return getModuleFilePath(module);
    return requested ? getModuleFilePath(module, requested->getMajor(), requested->getMinor())
                     : getModuleFilePath(module, 0, 0);
}

void ModuleLoader::saveModule(const std::shared_ptr<Module>& module, const std::shared_ptr<ModuleFile>& moduleFile) {
    Poco::Mutex::ScopedLock lock(_mutex);
    saveModuleFile(module, moduleFile);
}

std::shared_ptr<ModuleFile> ModuleLoader::getModuleFile(const std::shared_ptr<Module>& module,
                                                        const std::shared_ptr<ModuleFile>& requested) {
    Poco::Mutex::ScopedLock lock(_mutex);
    // The path is formed first, so a null module or an unsafe name is refused before module is
    // dereferenced below.
    const std::string path = getDownloadPath(module, requested);
    const bool perCapability = module->getType() == 2;
    const int major = perCapability && requested ? requested->getMajor() : 0;
    const int minor = perCapability && requested ? requested->getMinor() : 0;
    if (!Poco::File(path).exists()) {
        throw Poco::Exception("Failed download module. Can not file module file: " + path);
    }
    // The data is loaded while `_mutex` is held, so no save or removal through this loader
    // replaces the file while it is read.
    auto file = perCapability ? std::make_shared<ModuleFile>(path, major, minor) : std::make_shared<ModuleFile>(path);
    file->loadData();
    return file;
}

void ModuleLoader::removeModule(const std::shared_ptr<Module>& module) {
    Poco::Mutex::ScopedLock lock(_mutex);
    removeModuleFiles(module);
}

void ModuleLoader::saveModuleFile(const std::shared_ptr<Module>& module,
                                  const std::shared_ptr<ModuleFile>& moduleFile) {
    requireModule(module);
    if (!moduleFile) throw Poco::Exception("Failed save module. Empty module file");
    // Form every path first, so a refused name touches no file at all.
    const std::string suffix =
        module->getType() == 2 ? capabilitySuffix(moduleFile->getMajor(), moduleFile->getMinor()) : std::string();
    const Poco::Path folder = storePath(module->getName(), module->getVersion(), module->getType(), nullptr);
    const Poco::Path filePath = storePath(module->getName(), module->getVersion(), module->getType(), &suffix);

    Poco::File base(baseFolder(_directory));
    if (!base.exists() && !base.createDirectory()) {
        throw Poco::Exception("Failed to create engine directory: " + _directory);
    }

    const std::string folderText = folder.toString();
    Poco::File folderFile(folder);
    // An existing folder is never overwritten: callers remove leftovers first, as fetchModuleFile
    // does, and a file already stored stays untouched.
    if (folderFile.exists()) {
        throw Poco::Exception("Failed save module. Directory: " + folderText + " already exist");
    }
    if (!folderFile.createDirectory()) throw Poco::Exception("Failed save module. Directory: " + folderText);

    const std::string fileText = filePath.toString();
    if (module->getType() == 2 && Poco::File(filePath).exists()) {
        throw Poco::Exception("Failed save module. Module file: " + fileText + "already exists");
    }

    if (writeModuleFile(fileText, *moduleFile)) return;
    // A half-written file must never be served: drop the folder this save
    // made, so the module can be uploaded again.
    try {
        // Removal errors are swallowed so that the write failure below is the one reported; the
        // recursive removal also takes any ".part" file with the folder.
        folderFile.remove(true);
    } catch (const Poco::Exception&) {
    }
    throw Poco::Exception("Failed save module. Can not write module file: " + fileText);
}

bool ModuleLoader::writeModuleFile(const std::string& path, const ModuleFile& moduleFile) {
    // O_EXCL makes the open fail rather than reuse an existing ".part" file. Each failure below
    // returns false and leaves the clean-up to the caller.
    const std::string partPath = path + kPartSuffix;
    Descriptor fd(::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    const char* data = moduleFile.getData();
    const std::size_t size = moduleFile.getSize();
    for (std::size_t written = 0; written < size;) {
        // Pieces are at most kWritePiece bytes: a 150000-byte file goes out as 65536, 65536 and
        // 18928 bytes, and the observer sees 65536, 131072 and 150000. An empty file is created
        // with no piece written and no observer call.
        const std::size_t piece = std::min(kWritePiece, size - written);
        if (!writeAll(fd.get(), data + written, piece)) return false;
        written += piece;
        if (_writeObserver) _writeObserver(partPath, written);
    }
    // The data reaches the disk before the rename, so the final name never points at unsynced
    // bytes, and the rename within one folder replaces the name in one step.
    if (::fsync(fd.get()) != 0 || !fd.close()) return false;
    if (std::rename(partPath.c_str(), path.c_str()) != 0) return false;
    return syncFolder(Poco::Path(path).parent().toString());
}

void ModuleLoader::removeModuleFiles(const std::shared_ptr<Module>& module) {
    requireModule(module);
    // The path is formed before the existence checks, so an unsafe name throws even when nothing
    // is stored.
    const Poco::Path folder = storePath(module->getName(), module->getVersion(), module->getType(), nullptr);
    if (!Poco::File(baseFolder(_directory)).exists()) return;
    Poco::File target(folder);
    // Removes the folder with everything in it, including any ".part" file; a missing folder is no
    // error.
    if (target.exists()) target.remove(true);
}

void ModuleLoader::initializeEngine(int port) {
    Poco::Util::AbstractConfiguration& config = Config::get();
    // Each engine gets its own folder below "module.path": "/m" and port 9000 give
    // "/m/engine_port_9000/".
    Poco::Path folder = baseFolder(config.getString("module.path"));
    folder.pushDirectory("engine_port_" + std::to_string(port));
    const std::string masterAddress = config.getString("master.ipaddress");
    // The getters without defaults throw for a missing key before _directory or the client is
    // changed.
    const int masterPort = config.getInt("master.port");
    const int timeout = config.getInt("communication.timeout");
    const bool networkByteOrder = config.getBool("communication.network.byte.order");
    _directory = folder.toString();
    // Passing this makes each download send the path under the engine folder just set.
    _engineClient = std::make_shared<EngineHTTPClient>(masterAddress, masterPort, timeout, networkByteOrder, this);
}

void ModuleLoader::fetchModuleFile(const std::string& name, const std::string& version, int type, int major,
                                   int minor) {
    auto module = std::make_shared<Module>(name, version, type);
    // Without initializeEngine there is no master to fetch from, so nothing on disk is touched.
    if (!_engineClient) throw Poco::Exception("Failed load module. The engine mode is not initialized");
    // A copy left by an earlier run may be stale or half written.
    removeModuleFiles(module);
    try {
        // saveModuleFile refuses an existing folder, which the removal above clears out of the
        // way; both callers hold `_mutex` here.
        saveModuleFile(module, _engineClient->downloadModuleFile(module, major, minor));
    } catch (...) {
        // Whatever failed, the next request must find no folder and fetch
        // the module anew; the first failure is the one to report.
        try {
            removeModuleFiles(module);
        } catch (const Poco::Exception& e) {
            Poco::Logger::get("ModuleLoader").error("Failed remove module folder. " + e.displayText());
        }
        throw;
    }
}

GpuBackend::Module ModuleLoader::loadCudaModule(const std::string& path, const std::string& name,
                                                const std::string& version, int type, int major, int minor) {
    // Cached by file path, so each capability file of a type 2 module has its own handle.
    auto cached = _cudaModules.find(path);
    if (cached != _cudaModules.end()) return cached->second;
    // A miss always downloads the file anew, even when a copy is already on disk.
    fetchModuleFile(name, version, type, major, minor);
    const std::shared_ptr<GpuBackend> gpu = GpuBackend::current();
    GpuBackend::Module handle = nullptr;
    const int code = gpu->loadModule(&handle, path);
    // A failed load leaves the file on disk but caches nothing, so the next call fetches and loads
    // it again.
    if (code != GpuBackend::kSuccess) {
        throw Poco::Exception("Failed load module. Path:  " + path + " Error: " + DriverErrorNames::name(code));
    }
    _cudaModules.emplace(path, handle);
    return handle;
}

GpuBackend::Module ModuleLoader::getCudaModule(const std::string& name, const std::string& version, int type) {
    Poco::Mutex::ScopedLock lock(_mutex);
    return loadCudaModule(getModuleFilePath(name, version, type), name, version, type, 0, 0);
}

GpuBackend::Module ModuleLoader::getCudaModule(const std::string& name, const std::string& version, int type,
                                               int major, int minor) {
    Poco::Mutex::ScopedLock lock(_mutex);
    return loadCudaModule(getModuleFilePath(name, version, type, major, minor), name, version, type, major, minor);
}

void ModuleLoader::unloadCudaModulesLocked() {
    const std::shared_ptr<GpuBackend> gpu = GpuBackend::current();
    // Each handle is unloaded even after another one fails; failures are only logged, and the
    // cache is emptied either way.
    for (const auto& entry : _cudaModules) {
        const int code = gpu->unloadModule(entry.second);
        if (code != GpuBackend::kSuccess) {
            Poco::Logger::get("ModuleLoader")
                .error("Failed unload module. Path: " + entry.first + " Error: " + DriverErrorNames::name(code));
        }
    }
    _cudaModules.clear();
}

void ModuleLoader::unloadCudaModules() {
    Poco::Mutex::ScopedLock lock(_mutex);
    unloadCudaModulesLocked();
}

std::shared_ptr<Poco::SharedLibrary> ModuleLoader::getLibrary(const std::string& name, const std::string& version,
                                                              int type) {
    Poco::Mutex::ScopedLock lock(_mutex);
    const std::string path = getModuleFilePath(name, version, type);
    auto cached = _libraries.find(path);
    if (cached != _libraries.end()) return cached->second;
    fetchModuleFile(name, version, type, 0, 0);
    // Poco::SharedLibrary loads the file in its constructor and throws when it cannot, so only
    // loaded libraries enter the cache.
    auto library = std::make_shared<Poco::SharedLibrary>(path);
    _libraries.emplace(path, library);
    return library;
}

void ModuleLoader::unloadLibrariesLocked() {
    for (const auto& entry : _libraries) entry.second->unload();
    _libraries.clear();
}

void ModuleLoader::unloadLibraries() {
    Poco::Mutex::ScopedLock lock(_mutex);
    unloadLibrariesLocked();
}

void ModuleLoader::clear() {
    Poco::Mutex::ScopedLock lock(_mutex);
    unloadCudaModulesLocked();
    unloadLibrariesLocked();
    // Only the engine's own folder is ever deleted, never the master's store.
    if (!_engineClient) return;
    // _directory here is the engine folder set by initializeEngine; every module folder in it is
    // deleted along with it.
    Poco::File folder(_directory);
    if (folder.exists()) folder.remove(true);
}

}  // namespace vexa_server
