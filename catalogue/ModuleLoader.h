#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/Path.h>
#include <Poco/SharedLibrary.h>

#include "gpu/GpuBackend.h"
#include "model/Module.h"
#include "model/ModuleFile.h"

namespace vexa_server {

class EngineHTTPClient;

// The module files of the catalogue on disk, under the base folder named by
// "module.path": for a module with name N, version V and type T the folder
// "N_V_T" holds one file "N_V_T" (type 2: "N_V_T_sm<major><minor>").
//
// Every path is built by one routine that refuses a name or version holding
// "/", "\\", a NUL or another control byte, or longer than 200 bytes, so
// nothing outside the base folder is ever created, read or removed.
//
// Engine mode (initializeEngine) keeps the same layout under a folder of the
// engine's own, fills it with files downloaded from the master on first use
// and loads them, into the GPU driver through the GPU layer or as shared
// libraries; loaded modules stay cached by file path until unloaded. The
// master program never uses this mode.
//
// Thread safety: every operation but the path and name routines,
// initializeEngine and setWriteObserver holds `_mutex` for its whole run,
// the download from the master included, so an engine loads one module at a
// time; the path and name routines only build text and take no lock. The
// store never takes the catalogue database's lock; ModuleCatalogue keeps the
// module's files and catalogue rows in step.
class ModuleLoader {
public:
    // The process-wide store, created on first use and never destroyed.
    static ModuleLoader* getInstance();

    // The server uses getInstance(); tests make stores of their own.
    ModuleLoader() = default;
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Reads "module.path"; a missing key throws the configuration's
    // NotFoundException. Creates nothing: the first save makes the folder.
    void initialize();

    // The name of a module's folder, and of its file before any
    // compute-capability suffix: name, version and type joined by "_". Two
    // modules can have the same one ("a_b", "c" and "a", "b_c").
    static std::string folderName(const std::string& name, const std::string& version, int type);
    // Whether the store forms paths for this name and version at all.
    static bool isStorableName(const std::string& name, const std::string& version);

    // Path of the module's folder, ending with a separator; refuses names as
    // getModuleFilePath does.
    std::string getModuleFolderPath(const std::shared_ptr<Module>& module) const;
    // Path of the file getModuleFile reads for that request.
    std::string getDownloadPath(const std::shared_ptr<Module>& module,
                                const std::shared_ptr<ModuleFile>& requested) const;

    // Path of the module file (without, and with, the compute-capability
    // suffix). Throws "Failed create module file path. Incorrect module name
    // or version" for a name or version that could leave the base folder.
    std::string getModuleFilePath(const std::string& name, const std::string& version, int type) const;
    std::string getModuleFilePath(const std::string& name, const std::string& version, int type, int major,
                                  int minor) const;
    std::string getModuleFilePath(const std::shared_ptr<Module>& module) const;
    std::string getModuleFilePath(const std::shared_ptr<Module>& module, int major, int minor) const;

    // Writes the module file into a new folder of the module's own. Fails
    // with "Failed save module. Directory: <folder> already exist" when the
    // module was saved before (nothing is changed then), and with "Failed
    // save module. Can not write module file: <path>" when the file cannot
    // be written completely; the folder this call made is then removed.
    // Other file-system errors pass out as POCO's exceptions.
    //
    // The file is written under a temporary name in the folder (the file's
    // name followed by ".part", which no module file's name ends in), synced
    // to disk and only then renamed to its own name: after a crash at any
    // point the module's name holds its complete file or nothing.
    void saveModule(const std::shared_ptr<Module>& module, const std::shared_ptr<ModuleFile>& moduleFile);

    // Test seam: called after each piece of a module file reaches its
    // temporary file, with that file's path and the bytes written so far.
    // Set it before the store is shared between threads.
    void setWriteObserver(std::function<void(const std::string& partPath, std::size_t written)> observer);

    // The stored file with its data. For type 2 the requested file chooses
    // the compute capability and the result carries it; other types give
    // major and minor 0. Throws "Failed download module. Can not file module
    // file: <path>" when nothing was stored there.
    std::shared_ptr<ModuleFile> getModuleFile(const std::shared_ptr<Module>& module,
                                              const std::shared_ptr<ModuleFile>& requested);

    // Removes the module's folder with everything in it; no error when there
    // is none.
    void removeModule(const std::shared_ptr<Module>& module);

    // Engine mode: the store's folder becomes "engine_port_<port>" under
    // "module.path", and a client of the master is made from
    // "master.ipaddress", "master.port", "communication.timeout" and
    // "communication.network.byte.order" (read in that order; a missing key
    // throws the configuration's NotFoundException). Creates no folder and
    // takes no lock: call it once, before any other operation.
    void initializeEngine(int port);

    // The loaded GPU module of a module file: cached, or on first use the
    // module's folder is deleted, its file downloaded from the master and
    // saved, and the file loaded into the driver. The three-argument form
    // uses the file without compute-capability suffix (types 0, 1, 3, 4),
    // the five-argument form the file of that major and minor (type 2).
    // A type outside 0..4 throws before anything is touched. A failed
    // download or save passes out and leaves no module folder; a driver that
    // refuses the file throws "Failed load module. Path:  <path> Error:
    // <driver error name>" and the file stays. Nothing is cached on failure.
    // The handle stays valid until unloadCudaModules or clear.
    GpuBackend::Module getCudaModule(const std::string& name, const std::string& version, int type);
    GpuBackend::Module getCudaModule(const std::string& name, const std::string& version, int type, int major,
                                     int minor);

    // Unloads every cached GPU module and forgets them all; an unload the
    // driver refuses is logged on "ModuleLoader" at error level.
    void unloadCudaModules();

    // The loaded shared library of a module file (types 0, 1, 3, 4), got as
    // getCudaModule gets a file; a library that cannot be loaded passes out
    // POCO's exception, its file stays and nothing is cached. Valid until
    // unloadLibraries or clear.
    std::shared_ptr<Poco::SharedLibrary> getLibrary(const std::string& name, const std::string& version, int type);

    // Unloads every cached library and forgets them all.
    void unloadLibraries();

    // Unloads every cached GPU module and library, then, in engine mode,
    // deletes the engine's folder with everything in it, so no handle
    // outlives its file.
    void clear();

private:
    // Requires _mutex.
    void saveModuleFile(const std::shared_ptr<Module>& module, const std::shared_ptr<ModuleFile>& moduleFile);
    void removeModuleFiles(const std::shared_ptr<Module>& module);
    // Requires _mutex. Writes, syncs and renames the file into place at
    // path (see saveModule); false when any step fails.
    bool writeModuleFile(const std::string& path, const ModuleFile& moduleFile);

    // Requires _mutex. Downloads the module's file (major and minor as asked
    // of the master) into a fresh module folder; on failure no folder stays.
    void fetchModuleFile(const std::string& name, const std::string& version, int type, int major, int minor);
    GpuBackend::Module loadCudaModule(const std::string& path, const std::string& name, const std::string& version,
                                      int type, int major, int minor);
    void unloadCudaModulesLocked();
    void unloadLibrariesLocked();

    // The one routine that forms paths of the store and refuses unsafe
    // names: the module's folder when fileSuffix is null, else its file,
    // named as the folder followed by the suffix ("" or "_sm<major><minor>").
    Poco::Path storePath(const std::string& name, const std::string& version, int type,
                         const std::string* fileSuffix) const;

    static std::atomic<ModuleLoader*> instance;
    static Poco::Mutex instanceMutex;

    // Set once by initialize() or initializeEngine(), before the store is
    // shared between threads.
    std::string _directory;
    std::shared_ptr<EngineHTTPClient> _engineClient;
    std::function<void(const std::string&, std::size_t)> _writeObserver;

    // Serialises every operation that touches files or the caches; guards:
    Poco::Mutex _mutex;
    std::map<std::string, std::shared_ptr<Poco::SharedLibrary>> _libraries;
    std::map<std::string, GpuBackend::Module> _cudaModules;
};

}  // namespace vexa_server
