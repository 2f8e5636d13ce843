#include "catalogue/DataManager.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <vector>

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>
#include <Poco/Data/Statement.h>
#include <Poco/Data/Transaction.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Nullable.h>

#include "model/Config.h"
#include "model/Parameter.h"
#include "model/Printable.h"

namespace vexa_server {

using Poco::Data::Session;
using Poco::Data::Statement;
using Poco::Data::Keywords::bind;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::now;

namespace {

// Seconds a session waits to log in, and at most for a database that another
// connection has locked.
constexpr std::size_t kLoginTimeout = 60;
constexpr std::chrono::seconds kBusyLimit(kLoginTimeout);
// Pauses between looks at a locked database, the last one repeated (those of
// SQLite's own busy time-out).
constexpr std::chrono::milliseconds kBusyPauses[] = {
    std::chrono::milliseconds(1),  std::chrono::milliseconds(2),  std::chrono::milliseconds(5),
    std::chrono::milliseconds(10), std::chrono::milliseconds(15), std::chrono::milliseconds(20),
    std::chrono::milliseconds(25), std::chrono::milliseconds(25), std::chrono::milliseconds(25),
    std::chrono::milliseconds(50), std::chrono::milliseconds(50), std::chrono::milliseconds(100)};

// The reason a change is refused once the stop has begun.
const char* const kRefusedText = "Change not made: the server is stopping";

// Columns are read as Nullable: POCO would read a NULL as the type's default
// (0, ""), turning a broken row into a plausible record such as a module of
// type 0.
using Texts = std::vector<Poco::Nullable<std::string>>;
using Numbers = std::vector<Poco::Nullable<int>>;

template <class T>
const T& value(const Poco::Nullable<T>& field) {
    if (field.isNull()) throw Poco::Data::DataException("NULL value in a catalogue column");
    return field.value();
}

// Runs a write. A POCO failure is thrown on as a plain Poco::Exception with
// the same message and code; the caller's transaction rolls the change back.
template <class Write>
void asPlainFailure(Write&& write) {
    try {
        write();
    } catch (const Poco::Exception& e) {
        throw Poco::Exception(e.message(), e.code());
    }
}

// A change's transaction. It takes the database's write lock at its start,
// so that a database another connection is writing is waited for there, by
// the session's busy handler. A deferred transaction that reads first (a
// kernel list looks its modules up) would ask for the lock only at its first
// write, and SQLite refuses that upgrade at once, without the busy handler,
// to keep two such readers from waiting for each other. Rolled back when it
// goes without commit().
class WriteTransaction {
public:
    explicit WriteTransaction(Session& session) : _session(session) { _session << "BEGIN IMMEDIATE", now; }
    ~WriteTransaction() {
        if (_open) {
            try {
                _session << "ROLLBACK", now;
            } catch (...) {
                // Closing the session, which follows, rolls back what is left.
            }
        }
    }
    WriteTransaction(const WriteTransaction&) = delete;
    WriteTransaction& operator=(const WriteTransaction&) = delete;

    void commit() {
        _session << "COMMIT", now;
        _open = false;
    }

private:
    Session& _session;
    bool _open = true;
};

void deleteKernelRows(Session& session, const std::string& module, const std::string& moduleVersion, int moduleType,
                      const std::string& kernelName) {
    session << "DELETE FROM kernel_parameter "
               "WHERE module = ? AND module_version = ? AND module_type = ? AND kernel = ?",
        bind(module), bind(moduleVersion), bind(moduleType), bind(kernelName), now;
    session << "DELETE FROM kernel WHERE module = ? AND module_version = ? AND module_type = ? AND name = ?",
        bind(module), bind(moduleVersion), bind(moduleType), bind(kernelName), now;
}

void deleteModuleRows(Session& session, const std::string& name, const std::string& version, int type) {
    session << "DELETE FROM kernel_parameter WHERE module = ? AND module_version = ? AND module_type = ?",
        bind(name), bind(version), bind(type), now;
    session << "DELETE FROM kernel WHERE module = ? AND module_version = ? AND module_type = ?", bind(name),
        bind(version), bind(type), now;
    session << "DELETE FROM module WHERE name = ? AND version = ? AND type = ?", bind(name), bind(version),
        bind(type), now;
}

void insertModuleRow(Session& session, const Module& module) {
    session << "INSERT INTO module (name, version, type, description) VALUES (?, ?, ?, ?)", bind(module.getName()),
        bind(module.getVersion()), bind(module.getType()), bind(module.getDescription()), now;
}

void insertKernelRows(Session& session, Kernel& kernel) {
    session << "INSERT INTO  kernel (name, module, module_version, module_type, description) VALUES (?, ?, ?, ?, ?)",
        bind(kernel.getName()), bind(kernel.getModuleName()), bind(kernel.getModuleVersion()),
        bind(kernel.getModuleType()), bind(kernel.getDescription()), now;
    for (const auto& parameter : kernel.getParameterList()) {
        if (!parameter) throw Poco::Exception("Failed store kernel. Empty kernel parameter");
        session << "INSERT INTO kernel_parameter (module, module_version, module_type, kernel, name, description, "
                   "data_type, parameter_type, parameter_order) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            bind(kernel.getModuleName()), bind(kernel.getModuleVersion()), bind(kernel.getModuleType()),
            bind(kernel.getName()), bind(parameter->getName()), bind(parameter->getDescription()),
            bind(static_cast<int>(parameter->getDataType())), bind(static_cast<int>(parameter->getParameterType())),
            bind(parameter->getOrder()), now;
    }
}

// Every row of kernel_parameter, read in one statement (one query per
// kernel made a reload of a large table take minutes), found by kernel.
class KernelParameters {
public:
    explicit KernelParameters(Session& session) {
        Statement select(session);
        select << "SELECT module, module_version, module_type, kernel, name, description, data_type, "
                  "parameter_type, parameter_order FROM kernel_parameter "
                  "ORDER BY module, module_version, module_type, kernel, parameter_order",
            into(_modules), into(_versions), into(_types), into(_kernels), into(_names), into(_descriptions),
            into(_dataTypes), into(_parameterTypes), into(_orders), now;
        for (std::size_t i = 0; i < _names.size(); ++i) {
            // A row with a NULL in these columns belongs to no kernel.
            if (_modules[i].isNull() || _versions[i].isNull() || _types[i].isNull() || _kernels[i].isNull()) continue;
            _rows[Key(_modules[i].value(), _versions[i].value(), _types[i].value(), _kernels[i].value())].push_back(i);
        }
    }

    // Appends the kernel's parameters in call order.
    void addTo(Kernel& kernel) const {
        const Key key(kernel.getModuleName(), kernel.getModuleVersion(), kernel.getModuleType(), kernel.getName());
        const auto found = _rows.find(key);
        if (found == _rows.end()) return;
        for (const std::size_t i : found->second) {
            kernel.addParameter(std::make_shared<Parameter>(value(_names[i]), value(_orders[i]), value(_dataTypes[i]),
                                                            value(_parameterTypes[i]), value(_descriptions[i])));
        }
    }

private:
    using Key = std::tuple<std::string, std::string, int, std::string>;

    Texts _modules;
    Texts _versions;
    Numbers _types;
    Texts _kernels;
    Texts _names;
    Texts _descriptions;
    Numbers _dataTypes;
    Numbers _parameterTypes;
    Numbers _orders;
    std::map<Key, std::vector<std::size_t>> _rows;
};

// The indexes of catalogue/schema.sql, for a database made before they were
// part of it: without them every kernel's write scans the kernel table.
const char* const kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS module_by_identity ON module (name, version, type)",
    "CREATE INDEX IF NOT EXISTS kernel_by_identity ON kernel (module, module_version, module_type, name)",
    "CREATE INDEX IF NOT EXISTS kernel_parameter_by_kernel "
    "ON kernel_parameter (module, module_version, module_type, kernel, parameter_order)",
};

// Fails at once, with SQLite's reason and the path, when SQLite cannot open
// the database file (a folder, a file without permission): POCO's session
// would retry such an open for its whole login time-out first.
void requireOpenable(const std::string& path) {
    sqlite3* handle = nullptr;
    const int result = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closed(handle, &sqlite3_close);
    if (result == SQLITE_OK) return;
    // Without a handle (no memory) SQLite has only the code's text.
    if (!handle) throw Poco::Data::ConnectionFailedException(sqlite3_errstr(result), path);
    try {
        Poco::Data::SQLite::Utility::throwException(handle, result);
    } catch (const Poco::Exception& exc) {
        // The class and words of the session's own failure.
        throw Poco::Data::ConnectionFailedException(exc.displayText(), path);
    }
}

template <class T>
T& require(const std::shared_ptr<T>& pointer, const char* failureText) {
    if (!pointer) throw Poco::Exception(failureText);
    return *pointer;
}

}  // namespace

std::atomic<DataManager*> DataManager::instance{nullptr};
Poco::Mutex DataManager::instanceMutex;

DataManager* DataManager::getInstance() {
    DataManager* manager = instance.load(std::memory_order_acquire);
    if (!manager) {
        Poco::Mutex::ScopedLock lock(instanceMutex);
        manager = instance.load(std::memory_order_relaxed);
        if (!manager) {
            // Published only once built: a throwing constructor leaves null.
            manager = new DataManager();
            instance.store(manager, std::memory_order_release);
        }
    }
    return manager;
}

namespace {

std::string registeredDbPath() {
    Poco::Data::SQLite::Connector::registerConnector();
    return Config::get().getString("db.path");
}

}  // namespace

DataManager::DataManager()
    : _dbPath(registeredDbPath()), _kernelList(std::make_shared<KernelList>()),
      _moduleList(std::make_shared<ModuleList>()) {}

// Holds the write turn from construction to destruction. Refused once the
// stop has begun, also while waiting for it.
class DataManager::WriteTurn {
public:
    explicit WriteTurn(DataManager& owner) : _owner(owner) {
        std::unique_lock<std::mutex> lock(_owner._turnMutex);
        _owner._turnChanged.wait(lock, [&] { return _owner._refusing || !_owner._changing; });
        if (_owner._refusing) throw Poco::Exception(kRefusedText);
        _owner._changing = true;
    }
    ~WriteTurn() {
        {
            std::lock_guard<std::mutex> lock(_owner._turnMutex);
            _owner._changing = false;
        }
        _owner._turnChanged.notify_all();
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;

private:
    DataManager& _owner;
};

// A session's wait for a database that another connection (a backup, an
// operator's shell) has locked, in place of SQLite's plain busy time-out:
// the same bound, but it ends as soon as the stop begins. Used by the one
// thread that runs the session.
class DataManager::BusyWait {
public:
    explicit BusyWait(DataManager& owner) : _owner(owner) {}
    BusyWait(const BusyWait&) = delete;
    BusyWait& operator=(const BusyWait&) = delete;

    void attach(Session& session) {
        sqlite3_busy_handler(Poco::Data::SQLite::Utility::dbHandle(session), &BusyWait::onBusy, this);
    }

    // Whether a wait ended because the stop began: the step that failed
    // then failed for the stop.
    bool gaveUpAtStop() const { return _gaveUpAtStop; }

private:
    // SQLite's busy handler: nonzero to look again, 0 to fail the step
    // with SQLITE_BUSY. attempts counts the calls for this one lock.
    static int onBusy(void* context, int attempts) { return static_cast<BusyWait*>(context)->pause(attempts) ? 1 : 0; }

    bool pause(int attempts) {
        if (attempts == 0) _since = std::chrono::steady_clock::now();
        const auto waited = std::chrono::steady_clock::now() - _since;
        std::unique_lock<std::mutex> lock(_owner._turnMutex);
        if (!_owner._refusing && waited < kBusyLimit) {
            constexpr int kLast = static_cast<int>(sizeof(kBusyPauses) / sizeof(kBusyPauses[0])) - 1;
            using Duration = std::chrono::steady_clock::duration;
            const Duration pause = std::min<Duration>(kBusyPauses[std::min(attempts, kLast)], kBusyLimit - waited);
            _owner._turnChanged.wait_for(lock, pause, [&] { return _owner._refusing; });
        }
        if (_owner._refusing) {
            _gaveUpAtStop = true;
            return false;
        }
        return waited < kBusyLimit;
    }

    DataManager& _owner;
    std::chrono::steady_clock::time_point _since;
    bool _gaveUpAtStop = false;
};

std::unique_ptr<Session> DataManager::openSession(BusyWait& busy) const {
    // SQLite would create a missing file as an empty database without the
    // tables; the catalogue only opens a database that already exists.
    if (!Poco::File(_dbPath).exists()) {
        throw Poco::FileNotFoundException("Catalogue database does not exist", _dbPath);
    }
    requireOpenable(_dbPath);
    auto session = std::make_unique<Session>("SQLite", _dbPath, kLoginTimeout);
    busy.attach(*session);
    return session;
}

void DataManager::refuseChanges() {
    {
        std::lock_guard<std::mutex> lock(_turnMutex);
        _refusing = true;
    }
    _turnChanged.notify_all();
}

void DataManager::refuseIfStopping() {
    std::lock_guard<std::mutex> lock(_turnMutex);
    if (_refusing) throw Poco::Exception(kRefusedText);
}

void DataManager::inTurn(const std::function<void(Session&, const BusyWait&)>& work) {
    const WriteTurn turn(*this);
    BusyWait busy(*this);
    try {
        const std::unique_ptr<Session> session = openSession(busy);
        work(*session, busy);
    } catch (...) {
        // Whatever the step that gave up reports, the stop is the cause.
        if (busy.gaveUpAtStop()) throw Poco::Exception(kRefusedText);
        throw;
    }
}

// --- Reads ---------------------------------------------------------------------

namespace {

std::shared_ptr<ModuleList> readModules(Session& session) {
    Texts names;
    Texts versions;
    Texts descriptions;
    Numbers types;
    Statement select(session);
    select << "SELECT name, version, description, type FROM module", into(names), into(versions), into(descriptions),
        into(types), now;

    auto modules = std::make_shared<ModuleList>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        modules->addModule(
            std::make_shared<Module>(value(names[i]), value(versions[i]), value(types[i]), value(descriptions[i])));
    }
    return modules;
}

std::shared_ptr<KernelList> readKernels(Session& session) {
    Texts names;
    Texts modules;
    Texts versions;
    Numbers types;
    Texts descriptions;
    Statement select(session);
    select << "SELECT name, module, module_version, module_type, description FROM kernel", into(names),
        into(modules), into(versions), into(types), into(descriptions), now;
    const KernelParameters parameters(session);

    auto kernels = std::make_shared<KernelList>();
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto kernel = std::make_shared<Kernel>(value(names[i]), value(modules[i]), value(versions[i]),
                                               value(types[i]), value(descriptions[i]));
        parameters.addTo(*kernel);
        kernels->addKernel(kernel);
    }
    return kernels;
}

bool hasModule(Session& session, const std::string& name, const std::string& version, int type) {
    Texts descriptions;
    Statement select(session);
    select << "SELECT description FROM module WHERE name = ? AND version = ? AND type = ?", into(descriptions),
        bind(name), bind(version), bind(type), now;
    return !descriptions.empty();
}

}  // namespace

DataManager::Lists DataManager::readLists(Session& session, Reload reload) {
    Lists lists;
    if (reload != Reload::KERNELS) lists.modules = readModules(session);
    if (reload != Reload::MODULES) lists.kernels = readKernels(session);
    return lists;
}

void DataManager::publish(const Lists& lists) {
    Poco::Mutex::ScopedLock lock(_mutex);
    if (lists.modules) _moduleList = lists.modules;
    if (lists.kernels) _kernelList = lists.kernels;
}

// --- Changes -------------------------------------------------------------------

void DataManager::change(const std::function<void(Session&)>& write, Reload reload) {
    inTurn([&](Session& session, const BusyWait&) {
        // The write and the reread lists are one step: a failure of either
        // leaves the database and the published lists as they were.
        WriteTransaction transaction(session);
        write(session);
        const Lists lists = readLists(session, reload);
        asPlainFailure([&] { transaction.commit(); });
        publish(lists);
    });
}

void DataManager::storeKernels(const std::shared_ptr<KernelList>& kernelList, const std::string& failureText) {
    auto& kernels = require(kernelList, "Failed store kernel list. Empty kernel list").getKernelList();
    inTurn([&](Session& session, const BusyWait& busy) {
        // One transaction for the whole list: it commits once, and no other
        // change comes between two of its kernels.
        WriteTransaction transaction(session);
        for (const auto& pointer : kernels) {
            bool written = false;
            try {
                Kernel& kernel = require(pointer, "Failed store kernel list. Empty kernel");
                // Looked up in the database, which holds what this transaction sees.
                if (!hasModule(session, kernel.getModuleName(), kernel.getModuleVersion(), kernel.getModuleType())) {
                    throw Poco::Exception(failureText + quoted(kernel.getModuleName()) + " module version: " +
                                          quoted(kernel.getModuleVersion()) + " module type: " +
                                          std::to_string(kernel.getModuleType()));
                }
                session << "SAVEPOINT stored_kernel", now;
                written = true;
                asPlainFailure([&] {
                    deleteKernelRows(session, kernel.getModuleName(), kernel.getModuleVersion(),
                                     kernel.getModuleType(), kernel.getName());
                    insertKernelRows(session, kernel);
                });
                session << "RELEASE stored_kernel", now;
            } catch (...) {
                // Refused at the stop: the whole list is rolled back.
                if (busy.gaveUpAtStop()) throw;
                // The kernels before this one stay stored, this one as it
                // was; the lists are reread by the next change. Should
                // undoing or committing fail, the transaction rolls the whole
                // list back.
                if (written) session << "ROLLBACK TO stored_kernel", now;
                asPlainFailure([&] { transaction.commit(); });
                throw;
            }
        }
        const Lists lists = readLists(session, Reload::KERNELS);
        asPlainFailure([&] { transaction.commit(); });
        publish(lists);
    });
}

void DataManager::createMissingIndexes(Session& session) {
    for (const char* const index : kIndexes) session << index, now;
}

// --- Public operations -----------------------------------------------------------

void DataManager::loadData() {
    inTurn([&](Session& session, const BusyWait&) {
        createMissingIndexes(session);
        // One read transaction: both lists come from one state of the database.
        Poco::Data::Transaction snapshot(session);
        const Lists lists = readLists(session, Reload::BOTH);
        snapshot.commit();
        publish(lists);
    });
}

std::shared_ptr<ModuleList> DataManager::getModuleList() {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto copies = std::make_shared<ModuleList>();
    for (const auto& module : _moduleList->getModules()) copies->addModule(module->getCopy());
    return copies;
}

std::shared_ptr<Module> DataManager::getModule(const std::string& name, const std::string& version, int type) {
    Poco::Mutex::ScopedLock lock(_mutex);
    for (const auto& module : _moduleList->getModules()) {
        if (module->getType() == type && module->getName() == name && module->getVersion() == version) {
            return module->getCopy();
        }
    }
    return nullptr;
}

void DataManager::addModule(const std::shared_ptr<Module>& module) {
    const Module& added = require(module, "Failed add module. Empty module");
    change([&](Session& session) { insertModuleRow(session, added); }, Reload::MODULES);
}

void DataManager::addModuleList(const std::shared_ptr<ModuleList>& moduleList) {
    const auto& modules = require(moduleList, "Failed add module list. Empty module list").getModules();
    // Replacing a module drops its kernels: both lists are reread.
    change(
        [&](Session& session) {
            for (const auto& pointer : modules) {
                const Module& module = require(pointer, "Failed add module list. Empty module");
                asPlainFailure([&] {
                    deleteModuleRows(session, module.getName(), module.getVersion(), module.getType());
                    insertModuleRow(session, module);
                });
            }
        },
        Reload::BOTH);
}

void DataManager::removeModule(const std::string& name, const std::string& version, int type) {
    change([&](Session& session) { asPlainFailure([&] { deleteModuleRows(session, name, version, type); }); },
           Reload::BOTH);
}

void DataManager::removeModule(const std::shared_ptr<Module>& module) {
    const Module& removed = require(module, "Failed remove module. Empty module");
    removeModule(removed.getName(), removed.getVersion(), removed.getType());
}

std::shared_ptr<KernelList> DataManager::getKernelList(const std::string& module, const std::string& moduleVersion,
                                                       int moduleType) {
    Poco::Mutex::ScopedLock lock(_mutex);
    auto copies = std::make_shared<KernelList>();
    for (const auto& kernel : _kernelList->getKernelList()) {
        if (kernel->getModuleType() == moduleType && kernel->getModuleName() == module &&
            kernel->getModuleVersion() == moduleVersion) {
            copies->addKernel(kernel->getCopy());
        }
    }
    return copies;
}

std::shared_ptr<Kernel> DataManager::getKernel(const std::string& module, const std::string& moduleVersion,
                                               int moduleType, const std::string& kernelName) {
    Poco::Mutex::ScopedLock lock(_mutex);
    for (const auto& kernel : _kernelList->getKernelList()) {
        if (kernel->getModuleType() == moduleType && kernel->getName() == kernelName &&
            kernel->getModuleName() == module && kernel->getModuleVersion() == moduleVersion) {
            return kernel->getCopy();
        }
    }
    return nullptr;
}

void DataManager::addKernelList(const std::shared_ptr<KernelList>& kernelList) {
    storeKernels(kernelList, "Failed created kernel list. Can not find module name: ");
}

void DataManager::addKernel(const std::shared_ptr<Kernel>& kernel) {
    auto single = std::make_shared<KernelList>();
    single->addKernel(kernel);
    storeKernels(single, "Failed created kernel. Can not find module name: ");
}

void DataManager::removeKernelList(const std::shared_ptr<KernelList>& kernelList) {
    auto& kernels = require(kernelList, "Failed remove kernel list. Empty kernel list").getKernelList();
    change(
        [&](Session& session) {
            for (const auto& pointer : kernels) {
                const Kernel& kernel = require(pointer, "Failed remove kernel list. Empty kernel");
                asPlainFailure([&] {
                    deleteKernelRows(session, kernel.getModuleName(), kernel.getModuleVersion(),
                                     kernel.getModuleType(), kernel.getName());
                });
            }
        },
        Reload::KERNELS);
}

void DataManager::removeKernel(const std::shared_ptr<Kernel>& kernel) {
    const Kernel& removed = require(kernel, "Failed remove kernel. Empty kernel");
    removeKernel(removed.getModuleName(), removed.getModuleVersion(), removed.getModuleType(), removed.getName());
}

void DataManager::removeKernel(const std::string& module, const std::string& moduleVersion, int moduleType,
                               const std::string& kernelName) {
    change(
        [&](Session& session) {
            asPlainFailure([&] { deleteKernelRows(session, module, moduleVersion, moduleType, kernelName); });
        },
        Reload::KERNELS);
}

}  // namespace vexa_server
