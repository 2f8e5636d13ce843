#include "catalogue/ModuleCatalogue.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "catalogue/DataManager.h"
#include "catalogue/ModuleLoader.h"
#include "model/Module.h"
#include "model/ModuleFile.h"

namespace vexa_server {

// Holds the lock of one folder name from construction to destruction.
class ModuleCatalogue::FolderLock {
public:
    FolderLock(ModuleCatalogue& owner, const Module& module)
        : _owner(owner), _folder(ModuleLoader::folderName(module.getName(), module.getVersion(), module.getType())) {
        std::unique_lock<std::mutex> lock(_owner._mutex);
        _owner._released.wait(lock, [&] { return _owner._busyFolders.count(_folder) == 0; });
        _owner._busyFolders.insert(_folder);
    }
    ~FolderLock() {
        {
            std::lock_guard<std::mutex> lock(_owner._mutex);
            _owner._busyFolders.erase(_folder);
        }
        _owner._released.notify_all();
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    ModuleCatalogue& _owner;
    const std::string _folder;
};

namespace {

const Module& require(const std::shared_ptr<Module>& module) {
    if (!module) throw Poco::Exception("Failed create module file path. Incorrect module name or version");
    return *module;
}

}  // namespace

ModuleCatalogue* ModuleCatalogue::getInstance() {
    // A throwing initialiser leaves the static uninitialised: the next call
    // tries again.
    static ModuleCatalogue* const instance =
        new ModuleCatalogue(*DataManager::getInstance(), *ModuleLoader::getInstance());
    return instance;
}

ModuleCatalogue::ModuleCatalogue(DataManager& catalogue, ModuleLoader& store) : _catalogue(catalogue), _store(store) {}

bool ModuleCatalogue::folderHeldByAnother(const Module& module) {
    const std::string folder = ModuleLoader::folderName(module.getName(), module.getVersion(), module.getType());
    const auto modules = _catalogue.getModuleList();
    for (const auto& held : modules->getModules()) {
        if (ModuleLoader::folderName(held->getName(), held->getVersion(), held->getType()) == folder &&
            !(held->getName() == module.getName() && held->getVersion() == module.getVersion())) {
            return true;
        }
    }
    return false;
}

void ModuleCatalogue::upload(const std::shared_ptr<Module>& module, const std::shared_ptr<ModuleFile>& moduleFile) {
    const Module& uploaded = require(module);
    const FolderLock lock(*this, uploaded);
    // Once the stop has begun the row would be refused: touch no file either.
    _catalogue.refuseIfStopping();
    if (_catalogue.getModule(uploaded.getName(), uploaded.getVersion(), uploaded.getType())) {
        // Refused while its folder exists; a folder lost from under a
        // catalogued module is written anew.
        _store.saveModule(module, moduleFile);
        return;
    }
    if (folderHeldByAnother(uploaded)) {
        throw Poco::Exception("Failed save module. Directory: " + _store.getModuleFolderPath(module) +
                              " already exist");
    }
    // No module holds the folder: whatever is there was left by an upload
    // or a removal that did not finish.
    _store.removeModule(module);
    _store.saveModule(module, moduleFile);
    try {
        // Adds the row and reads it back in one step: on failure no row stays.
        _catalogue.addModule(module);
    } catch (...) {
        try {
            _store.removeModule(module);
        } catch (const Poco::Exception& exc) {
            Poco::Logger::get("ModuleCatalogue")
                .error("Failed to remove the files of a module whose upload failed. " + exc.displayText());
        }
        throw;
    }
}

void ModuleCatalogue::remove(const std::string& name, const std::string& version, int type) {
    const auto module = std::make_shared<Module>(name, version, type);
    const FolderLock lock(*this, *module);
    const bool held = bool(_catalogue.getModule(name, version, type));
    const bool ownsFolder = held || (ModuleLoader::isStorableName(name, version) && !folderHeldByAnother(*module));
    // Rows first: should the folder then fail to go, it is a leftover that
    // the next upload or removal clears, never a row without its file.
    _catalogue.removeModule(name, version, type);
    if (ownsFolder) _store.removeModule(module);
}

std::shared_ptr<ModuleFile> ModuleCatalogue::download(const std::shared_ptr<Module>& module,
                                                      const std::shared_ptr<ModuleFile>& requested) {
    const Module& wanted = require(module);
    const FolderLock lock(*this, wanted);
    if (!_catalogue.getModule(wanted.getName(), wanted.getVersion(), wanted.getType())) {
        throw Poco::Exception("Failed download module. Can not file module file: " +
                              _store.getDownloadPath(module, requested));
    }
    return _store.getModuleFile(module, requested);
}

}  // namespace vexa_server
