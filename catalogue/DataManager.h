#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <Poco/Mutex.h>

#include "model/Kernel.h"
#include "model/KernelList.h"
#include "model/Module.h"
#include "model/ModuleList.h"

namespace Poco {
namespace Data {
class Session;
}
}  // namespace Poco

namespace vexa_server {

// The catalogue of modules, kernels and kernel parameters: records in the
// SQLite database named by "db.path" (tables module, kernel and
// kernel_parameter, which must exist), and every module and kernel held in
// memory. Reads are answered from memory, always with copies, so callers use
// what they get without a lock. A change is written to the database first and
// then the affected lists are reloaded from it.
//
// A reload builds its new list aside and swaps it in only when it succeeded:
// a failed reload leaves the previous list in place. An operation that fails
// part-way keeps the steps it committed in the database but skips its
// reload, so memory shows the earlier state until the next reload.
//
// Thread safety: two locks. Changes and reloads hold `_writeMutex`, which
// serialises every use of the database; a kernel list holds it for one
// kernel at a time (and then for its reload), so a long list never keeps
// other changes waiting for more than about one kernel's write. Reads take
// only `_mutex`, which guards the two lists and which a reload holds just to
// swap its new list in: no read ever waits for the database. Order:
// `_writeMutex` before `_mutex`. Each operation opens one database session
// for its run; when the "db.path" file does not exist it throws
// Poco::FileNotFoundException and creates nothing. Failures are
// Poco::Exception (POCO Data's exceptions pass out). Nothing is logged:
// callers report the exceptions.
class DataManager {
public:
    // The process-wide catalogue, created on first use and never destroyed.
    // A failed creation (e.g. no "db.path") propagates and leaves nothing, so
    // a later call tries again.
    static DataManager* getInstance();

    // Registers the SQLite connector and reads "db.path" (the configuration's
    // NotFoundException when it is missing). Touches no database. The server
    // uses getInstance(); tests make catalogues of their own.
    DataManager();
    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    // Adds those of the schema's indexes that the database lacks (a database
    // made by an earlier schema), then reloads the modules, then the kernels
    // with their parameters.
    void loadData();

    // Copies of every module, in the order the database returned them.
    std::shared_ptr<ModuleList> getModuleList();
    // Copy of the module with that exact name, version and type, or empty.
    std::shared_ptr<Module> getModule(const std::string& name, const std::string& version, int type);
    // Inserts the module (the caller has checked that it is new) and
    // reloads the modules.
    void addModule(const std::shared_ptr<Module>& module);
    // Replaces each module in turn (its kernels and parameters go with the
    // old record) and reloads modules and kernels.
    void addModuleList(const std::shared_ptr<ModuleList>& moduleList);
    // Deletes the module with its kernels and parameters and reloads both
    // lists. Removing what does not exist is no error.
    void removeModule(const std::string& name, const std::string& version, int type);
    void removeModule(const std::shared_ptr<Module>& module);

    // Copies of the module's kernels with their parameters; never null.
    std::shared_ptr<KernelList> getKernelList(const std::string& module, const std::string& moduleVersion,
                                              int moduleType);
    // Copy of that kernel, or empty.
    std::shared_ptr<Kernel> getKernel(const std::string& module, const std::string& moduleVersion, int moduleType,
                                      const std::string& kernelName);
    // For each kernel in order: its module must be in the database, else
    // "Failed created kernel list. Can not find module name: <name> module
    // version: <version> module type: <type>" (kernels before it stay
    // stored); then the stored kernel of the same identity, if any, is
    // replaced in one transaction. Reloads the kernels at the end. Other
    // changes may come in between two kernels (and a reload of theirs may
    // show the kernels stored so far).
    void addKernelList(const std::shared_ptr<KernelList>& kernelList);
    // The same for one kernel, with "Failed created kernel. Can not find
    // module name: ...".
    void addKernel(const std::shared_ptr<Kernel>& kernel);
    // Deletes each kernel with its parameters, then reloads the kernels.
    void removeKernelList(const std::shared_ptr<KernelList>& kernelList);
    void removeKernel(const std::shared_ptr<Kernel>& kernel);
    void removeKernel(const std::string& module, const std::string& moduleVersion, int moduleType,
                      const std::string& kernelName);

private:
    // The routines below require _writeMutex and use the operation's
    // session; the reloads take _mutex to swap their list in.
    void loadModules(Poco::Data::Session& session);
    void loadKernels(Poco::Data::Session& session);
    std::shared_ptr<Module> selectModule(Poco::Data::Session& session, const std::string& name,
                                         const std::string& version, int type);
    void insertModule(Poco::Data::Session& session, const Module& module);
    void deleteModule(Poco::Data::Session& session, const std::string& name, const std::string& version, int type);
    void replaceModule(Poco::Data::Session& session, const Module& module);
    void deleteKernel(Poco::Data::Session& session, const std::string& module, const std::string& moduleVersion,
                      int moduleType, const std::string& kernelName);
    void replaceKernel(Poco::Data::Session& session, Kernel& kernel);
    void createMissingIndexes(Poco::Data::Session& session);
    std::unique_ptr<Poco::Data::Session> openSession() const;

    // Takes _writeMutex for each kernel in turn, then for the reload.
    void storeKernels(const std::shared_ptr<KernelList>& kernelList, const std::string& failureText);

    static std::atomic<DataManager*> instance;
    static Poco::Mutex instanceMutex;

    const std::string _dbPath;

    // Serialises changes to the database and the reloads that follow them.
    Poco::Mutex _writeMutex;
    // Guards the two list pointers; held only to read a list or swap one in.
    Poco::Mutex _mutex;
    std::shared_ptr<KernelList> _kernelList;
    std::shared_ptr<ModuleList> _moduleList;
};

}  // namespace vexa_server
