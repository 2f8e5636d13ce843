#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <Poco/Mutex.h>
#include <Poco/Path.h>

#include "model/Module.h"
#include "model/ModuleFile.h"

namespace vexa_server {

// The module files of the catalogue on disk, under the base folder named by
// "module.path": for a module with name N, version V and type T the folder
// "N_V_T" holds one file "N_V_T" (type 2: "N_V_T_sm<major><minor>").
//
// Every path is built by one routine that refuses a name or version holding
// "/", "\\", a NUL or another control byte, or longer than 200 bytes, so
// nothing outside the base folder is ever created, read or removed.
//
// Thread safety: saveModule, getModuleFile and removeModule hold `_mutex`
// for their whole run; getModuleFilePath only builds text and takes no
// lock. The store never takes the catalogue database's lock.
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
    void saveModule(const std::shared_ptr<Module>& module, const std::shared_ptr<ModuleFile>& moduleFile);

    // The stored file with its data. For type 2 the requested file chooses
    // the compute capability and the result carries it; other types give
    // major and minor 0. Throws "Failed download module. Can not file module
    // file: <path>" when nothing was stored there.
    std::shared_ptr<ModuleFile> getModuleFile(const std::shared_ptr<Module>& module,
                                              const std::shared_ptr<ModuleFile>& requested);

    // Removes the module's folder with everything in it; no error when there
    // is none.
    void removeModule(const std::shared_ptr<Module>& module);

private:
    // Requires _mutex.
    void saveModuleFile(const std::shared_ptr<Module>& module, const std::shared_ptr<ModuleFile>& moduleFile);
    void removeModuleFiles(const std::shared_ptr<Module>& module);

    // The one routine that forms paths of the store and refuses unsafe
    // names: the module's folder when fileSuffix is null, else its file,
    // named as the folder followed by the suffix ("" or "_sm<major><minor>").
    Poco::Path storePath(const std::string& name, const std::string& version, int type,
                         const std::string* fileSuffix) const;

    static std::atomic<ModuleLoader*> instance;
    static Poco::Mutex instanceMutex;

    // Set once by initialize(), before the store is shared between threads.
    std::string _directory;

    // Serialises every operation that touches files.
    Poco::Mutex _mutex;
};

}  // namespace vexa_server
