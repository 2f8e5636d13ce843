#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace vexa_server {

class DataManager;
class Module;
class ModuleFile;
class ModuleLoader;

// Modules as the catalogue's rows and the module file store's folders hold
// them together: the catalogue holds a module only while its folder holds
// its complete file, whatever the order in which uploads, removals and
// downloads of it arrive, and whatever an earlier crash or failed clean-up
// left behind. An operation that fails leaves rows and folders as they
// were, or at worst a folder without a row (a leftover), which the next
// upload or removal of that module clears.
//
// Folder names join name, version and type with "_", so two modules can
// share one ("a_b" version "c" and "a" version "b_c"): a folder belongs to
// the module the catalogue holds under it, and is never given to or taken
// from another one.
//
// Thread safety: every operation holds the lock of its module's folder name
// for its whole run, files and rows included, so operations on one folder
// run one at a time while those on other folders and every catalogue read
// go on. Lock order: a folder lock, then the store's or the catalogue's own
// locks (never both at once); no two folder locks are ever held together.
// Failures are Poco::Exception; nothing is logged but a failed clean-up.
class ModuleCatalogue {
public:
    // Over the process-wide catalogue and store; created on first use and
    // never destroyed. A failed creation propagates and is retried next time.
    static ModuleCatalogue* getInstance();

    // Borrows both; they must outlive this object. Tests make their own.
    ModuleCatalogue(DataManager& catalogue, ModuleLoader& store);
    ModuleCatalogue(const ModuleCatalogue&) = delete;
    ModuleCatalogue& operator=(const ModuleCatalogue&) = delete;

    // Stores the module's file and then its catalogue row. A module the
    // catalogue holds is refused by the store while its folder exists
    // ("Failed save module. Directory: <folder> already exist") and is not
    // changed; a folder that another catalogued module holds is refused with
    // the same text. A folder the catalogue holds no module for is a
    // leftover and is replaced. When the row cannot be added (or read back)
    // no row stays and the saved folder is removed again (a failure of that
    // is logged on "ModuleCatalogue", and leaves a leftover); the first
    // failure passes out. Once the catalogue refuses changes (the stop),
    // the upload is refused with the catalogue's refusal before any file is
    // touched.
    void upload(const std::shared_ptr<Module>& module, const std::shared_ptr<ModuleFile>& moduleFile);

    // Removes the module's rows with its kernels, then its folder. When the
    // rows cannot be removed, nothing is; when the folder cannot, it stays
    // as a leftover. The folder goes when the catalogue holds the module, or
    // when it holds no module of that folder name at all (a leftover); a
    // folder that another catalogued module holds stays. Removing what does
    // not exist is no error. Refused by the catalogue at the stop, the
    // removal removes nothing.
    void remove(const std::string& name, const std::string& version, int type);

    // The stored file of a module the catalogue holds, as
    // ModuleLoader::getModuleFile gives it; for a module it does not hold,
    // the store's "Failed download module. Can not file module file: <path>".
    std::shared_ptr<ModuleFile> download(const std::shared_ptr<Module>& module,
                                         const std::shared_ptr<ModuleFile>& requested);

private:
    class FolderLock;

    // True when the catalogue holds a module other than module under the
    // same folder name.
    bool folderHeldByAnother(const Module& module);

    DataManager& _catalogue;
    ModuleLoader& _store;

    // Guards _busyFolders: the folder names whose lock is held.
    std::mutex _mutex;
    std::condition_variable _released;
    std::set<std::string> _busyFolders;
};

}  // namespace vexa_server
