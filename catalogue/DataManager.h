#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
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
// Each change is one step: its writes and the reread of the lists it
// affects run in one database transaction, and both lists it rereads are
// published together once that transaction has committed. A change that
// fails leaves the database and the published lists as they were (except a
// kernel list, see addKernelList). Readers therefore see the catalogue
// before or after each change, never part of one.
//
// Thread safety: changes and reloads hold the write turn for their whole
// run, which serialises every use of the database: changes run one at a
// time, a kernel list included. Reads take only `_mutex`, which guards the
// two lists and which a change holds just to swap its new lists in: no read
// ever waits for the database. Order: the write turn before `_mutex`;
// `_turnMutex` is held only to look at or set the turn and the stop, never
// while taking another lock. Each operation opens one database session for
// its run; when the "db.path" file does not exist it throws
// Poco::FileNotFoundException and creates nothing, and when SQLite cannot
// open it (a folder, no permission) Poco::Data::ConnectionFailedException
// with SQLite's reason, both at once. Failures are Poco::Exception (POCO
// Data's exceptions pass out). Nothing is logged: callers report the
// exceptions.
//
// Every change takes the database's write lock as its transaction begins,
// so each one waits for a database that another program is writing,
// whatever it reads first. The stop (refuseChanges): a change or reload that
// has not taken the write turn by then is refused with "Change not made: the
// server is stopping" and touches nothing, also one that was waiting for the
// turn. One that holds it and waits for a database that another program has
// locked gives up at once with the same text, its transaction undone;
// otherwise such a wait lasts at most 60 s, then fails with SQLite's
// "database is locked". Only a change that is not waiting for the database
// runs on to its end.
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

    // The stop's step for the catalogue: from now on every change and reload
    // is refused (see above), and one waiting for a locked database gives up.
    void refuseChanges();
    // Throws the refusal once refuseChanges() was called; lets a caller that
    // has work of its own to do before a change (files) refuse first.
    void refuseIfStopping();

    // Adds those of the schema's indexes that the database lacks (a database
    // made by an earlier schema), then rereads the modules and the kernels
    // with their parameters; a failed read keeps the previous lists.
    void loadData();

    // Copies of every module, in the order the database returned them.
    std::shared_ptr<ModuleList> getModuleList();
    // Copy of the module with that exact name, version and type, or empty.
    std::shared_ptr<Module> getModule(const std::string& name, const std::string& version, int type);
    // Inserts the module (the caller has checked that it is new) and
    // rereads the modules; when either fails, no row is left.
    void addModule(const std::shared_ptr<Module>& module);
    // Replaces each module (its kernels and parameters go with the old
    // record) and rereads modules and kernels; all or nothing.
    void addModuleList(const std::shared_ptr<ModuleList>& moduleList);
    // Deletes the module with its kernels and parameters and rereads both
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
    // replaced. The list is stored in one transaction, so no other change
    // comes between two of its kernels, and the kernels are reread at the
    // end. A kernel that fails (no module, or refused by the database)
    // stops the list: the kernels before it stay stored, it keeps its
    // earlier version, and the published kernels show neither until the
    // next change rereads them.
    void addKernelList(const std::shared_ptr<KernelList>& kernelList);
    // The same for one kernel, with "Failed created kernel. Can not find
    // module name: ...".
    void addKernel(const std::shared_ptr<Kernel>& kernel);
    // Deletes each kernel with its parameters, then rereads the kernels; all
    // or nothing.
    void removeKernelList(const std::shared_ptr<KernelList>& kernelList);
    void removeKernel(const std::shared_ptr<Kernel>& kernel);
    void removeKernel(const std::string& module, const std::string& moduleVersion, int moduleType,
                      const std::string& kernelName);

private:
    // Which lists a change rereads.
    enum class Reload { MODULES, KERNELS, BOTH };
    // Lists read from the database; an empty pointer leaves that list as is.
    struct Lists {
        std::shared_ptr<ModuleList> modules;
        std::shared_ptr<KernelList> kernels;
    };

    class WriteTurn;
    class BusyWait;

    // Takes the write turn, opens a session whose waits for a locked
    // database end at the stop, and runs work on it; a wait given up at the
    // stop passes out as the refusal.
    void inTurn(const std::function<void(Poco::Data::Session&, const BusyWait&)>& work);
    // In turn: runs write, rereads the lists and commits, all in one
    // transaction; then publishes the lists.
    void change(const std::function<void(Poco::Data::Session&)>& write, Reload reload);
    // The kernel lists' form of change (see addKernelList).
    void storeKernels(const std::shared_ptr<KernelList>& kernelList, const std::string& failureText);

    // Require the write turn.
    static Lists readLists(Poco::Data::Session& session, Reload reload);
    static void createMissingIndexes(Poco::Data::Session& session);
    std::unique_ptr<Poco::Data::Session> openSession(BusyWait& busy) const;
    // Swaps the read lists in together; takes _mutex.
    void publish(const Lists& lists);

    static std::atomic<DataManager*> instance;
    static Poco::Mutex instanceMutex;

    const std::string _dbPath;

    // The write turn, which serialises changes to the database and the
    // reloads that follow them, and the stop. `_turnMutex` guards both;
    // `_turnChanged` is signalled when the turn is given back or the stop
    // begins.
    std::mutex _turnMutex;
    std::condition_variable _turnChanged;
    bool _changing = false;
    bool _refusing = false;
    // Guards the two list pointers; held only to read a list or swap one in.
    Poco::Mutex _mutex;
    std::shared_ptr<KernelList> _kernelList;
    std::shared_ptr<ModuleList> _moduleList;
};

}  // namespace vexa_server
