#include "tests/master/JobTestSupport.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Thread.h>

#include "catalogue/DataManager.h"
#include "master/JobManager.h"
#include "master/MasterJobManager.h"
#include "master/MasterJobResultManager.h"
#include "master/MasterManager.h"
#include "master/MasterMonitor.h"
#include "master/MasterTaskGroupManager.h"
#include "model/Config.h"
#include "model/DataType.h"
#include "model/EngineSystemInfo.h"
#include "model/Job.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/Module.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/TaskGroupResultList.h"
#include "model/TaskList.h"
#include "model/TaskResult.h"
#include "model/TaskStatus.h"
#include "model/ValueIntArray.h"
#include "tests/support/CatalogueDatabase.h"

namespace jobtest {

using vexa_server::MasterManager;

// Indexed by module type: createCatalogue adds entry i as a module of type i.
const char* const kTypeModule[5] = {"sortnetwork", "typeone", "typetwo", "typethree", "typefour"};

namespace {

// Engine reports and results use network byte order on both sides.
constexpr bool kNetworkByteOrder = true;

// Function-local statics, so the port set and its lock exist whenever the first Engine is built,
// whatever the order of static setup.
std::mutex& portsMutex() {
    static std::mutex mutex;
    return mutex;
}

// Every port a test engine registered with, so later tests can disable them.
std::set<int>& registeredPorts() {
    static std::set<int> ports;
    return ports;
}

// One loopback status report; updateEngineStatus registers the port or switches it on or off, and
// disableAllEngines sends false through here.
void reportPort(int port, bool available) {
    auto info = std::make_shared<vexa_server::EngineSystemInfo>(port, "stand-in");
    info->setIpAddress("127.0.0.1");
    info->setSystemStatus(available);
    MasterManager::getInstance()->getMasterMonitor()->updateEngineStatus(info);
}

// Keeps every message as a priority and text pair under a lock, because worker threads log through
// it while tests read it.
class Recorder : public Poco::Channel {
public:
    void log(const Poco::Message& message) override {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.emplace_back(message.getPriority(), message.getText());
    }
    std::vector<std::pair<int, std::string>> since(std::size_t mark) {
        std::lock_guard<std::mutex> lock(_mutex);
        // A mark at or past the end yields nothing instead of an invalid iterator range.
        if (mark >= _lines.size()) return {};
        return std::vector<std::pair<int, std::string>>(_lines.begin() + static_cast<std::ptrdiff_t>(mark), _lines.end());
    }
    std::size_t size() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines.size();
    }

private:
    std::mutex _mutex;
    std::vector<std::pair<int, std::string>> _lines;
};

Recorder& recorder() {
    // Held to the end of the process, so the logger never points at a destroyed channel.
    static Poco::AutoPtr<Recorder> channel(new Recorder());
    return *channel;
}

void createCatalogue() {
    // Lives to the end of the process, like the catalogue that reads it.
    static const CatalogueDatabase database;
    // Set before loadData, since the catalogue reads db.path from the fallback configuration.
    vexa_server::Config::fallback().setString("db.path", database.path());

    vexa_server::DataManager* catalogue = vexa_server::DataManager::getInstance();
    catalogue->loadData();
    for (int type = 0; type < 5; ++type) {
        catalogue->addModule(std::make_shared<vexa_server::Module>(kTypeModule[type], "1.0", type, "test module"));
    }
}

}  // namespace

void startMaster() {
    static std::once_flag once;
    // call_once starts the workers only on the first call, even from several threads;
    // setJobSettings below still runs on every call.
    std::call_once(once, [] {
        Poco::Util::AbstractConfiguration& config = vexa_server::Config::fallback();
        config.setInt("device.major", 3);
        createCatalogue();
        Poco::Logger::get("MasterTaskGroupManager").setChannel(&recorder());
        MasterManager& master = *MasterManager::getInstance();
        // The server's start order.
        master.startWorker(std::make_unique<vexa_server::MasterTaskGroupManager>());
        master.startWorker(std::make_unique<vexa_server::MasterJobManager>());
        master.startWorker(std::make_unique<vexa_server::MasterJobResultManager>());
        // Heartbeats never expire during a test; engines are switched off by reports.
        master.startWorker(std::make_unique<vexa_server::MasterMonitor>(1, 5, 3600, kNetworkByteOrder ? 1 : 0));
        // The threads must end before the process's statics go away.
        std::atexit([] { MasterManager::getInstance()->stop(); });
    });
    // Runs on each call, so every test starts from 2 tasks and 1 << 20 = 1048576 bytes of global
    // memory per device, with the default maximum run time 600.
    setJobSettings(2, 1 << 20);
}

namespace dispatcherLog {

std::size_t mark() { return recorder().size(); }

// Counts lines matching both priority and text exactly, so a test can assert how often one message
// came after its mark.
int count(std::size_t since, int priority, const std::string& text) {
    int n = 0;
    for (const auto& line : recorder().since(since)) n += line.first == priority && line.second == text ? 1 : 0;
    return n;
}

std::string first(std::size_t since, int priority) {
    for (const auto& line : recorder().since(since)) {
        if (line.first == priority) return line.second;
    }
    // Empty when no line of that priority came after the mark.
    return std::string();
}

}  // namespace dispatcherLog

void setJobSettings(int tasksPerDevice, long long globalMemoryPerDevice, int maxRunTime) {
    Poco::Util::AbstractConfiguration& config = vexa_server::Config::fallback();
    config.setInt("task.per.device", tasksPerDevice);
    config.setInt64("globalmemory.per.device", globalMemoryPerDevice);
    config.setInt("max.job.run.time", maxRunTime);
}

// The handler, poster thread and port record are all in place before report(true), so results can
// flow and disableAllEngines can reach this port once the monitor knows the engine.
Engine::Engine()
    : _standIn(std::make_unique<vexa_test::StandInEngine>(kNetworkByteOrder)),
      _mode(Results::Post),
      _posting(false),
      _stopping(false) {
    _standIn->setResultHandler([this](const std::shared_ptr<vexa_server::TaskGroupResultList>& result) { produced(result); });
    _poster = std::thread([this] { postLoop(); });
    {
        std::lock_guard<std::mutex> lock(portsMutex());
        registeredPorts().insert(port());
    }
    report(true);
}

Engine::~Engine() {
    report(false);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
    }
    _changed.notify_all();
    _poster.join();
    _standIn.reset();
}

int Engine::port() const { return _standIn->port(); }

void Engine::setResults(Results mode) {
    std::lock_guard<std::mutex> lock(_mutex);
    _mode = mode;
}

// Swapping under the lock leaves _held empty and hands the caller every held result in arrival
// order.
std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> Engine::takeHeld() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> held;
    held.swap(_held);
    return held;
}

void Engine::report(bool available) { reportPort(port(), available); }

std::vector<std::shared_ptr<vexa_server::TaskList>> Engine::uploads() const {
    std::vector<std::shared_ptr<vexa_server::TaskList>> lists;
    for (const auto& request : _standIn->requests()) {
        if (request.target != "/binary/upload_task_list") continue;
        std::istringstream body(request.body);
        lists.push_back(vexa_server::TaskList::deserializeBinary(body, kNetworkByteOrder));
    }
    return lists;
}

// _posting covers a result already popped but not yet handed on; results produced after the wait
// returns are not waited for.
void Engine::drain() {
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait(lock, [this] { return _queue.empty() && !_posting; });
}

// Hold keeps the result in _held, Post queues it for the poster, Drop keeps nothing; after
// stopping, every result is ignored.
void Engine::produced(const std::shared_ptr<vexa_server::TaskGroupResultList>& result) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_stopping) return;
        if (_mode == Results::Hold) _held.push_back(result);
        if (_mode != Results::Post) return;
        _queue.push_back(result);
    }
    // Only a queued result reaches this notify, waking the poster.
    _changed.notify_all();
}

void Engine::postLoop() {
    for (;;) {
        std::shared_ptr<vexa_server::TaskGroupResultList> next;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _changed.wait(lock, [this] { return !_queue.empty() || _stopping; });
            // The queue is empty here only when stopping, so results queued before the stop are
            // still posted.
            if (_queue.empty()) return;
            next = _queue.front();
            _queue.pop_front();
            _posting = true;
        }
        // Posted outside the lock so produced and drain are not blocked while the dispatcher
        // handles the result.
        postResult(next, "127.0.0.1");
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _posting = false;
        }
        // Wakes drain, which waits for _posting to go false.
        _changed.notify_all();
    }
}

void postResult(const std::shared_ptr<vexa_server::TaskGroupResultList>& result, const std::string& address) {
    // Every status gets the sender's address before the dispatcher sees it.
    for (const auto& status : result->getTaskStatusList()) status->setIpAddress(address);
    MasterManager::getInstance()->getTaskGroupManager()->setTaskGroupResult(result, address);
}

void disableAllEngines() {
    std::set<int> ports;
    {
        std::lock_guard<std::mutex> lock(portsMutex());
        // The set is copied so the reports below run without holding the lock.
        ports = registeredPorts();
    }
    for (int port : ports) reportPort(port, false);
}

std::shared_ptr<vexa_server::Value> intArray(const std::string& name, const std::vector<int>& values) {
    return std::make_shared<vexa_server::ValueIntArray>(values.data(), static_cast<int>(values.size()), name);
}

std::shared_ptr<vexa_server::Kernel> makeKernel(const std::string& module, int moduleType, int count, int first,
                                                const std::string& globalName) {
    // data holds count ints counting up from first (count 3, first 10 gives 10, 11, 12); out gets
    // an int array of the same length.
    auto kernel = std::make_shared<vexa_server::Kernel>("scale", module, "1.0", moduleType, "test kernel");
    std::vector<int> data(static_cast<std::size_t>(count));
    std::iota(data.begin(), data.end(), first);
    auto inOut = std::make_shared<vexa_server::Parameter>("data", 0, vexa_server::DATA_TYPE_INT_ARRAY,
                                                          vexa_server::PARAMETER_TYPE_INPUT_OUTPUT, "");
    inOut->setValue(intArray("data", data));
    kernel->addParameter(inOut);
    auto output = std::make_shared<vexa_server::Parameter>("out", 1, vexa_server::DATA_TYPE_INT_ARRAY,
                                                           vexa_server::PARAMETER_TYPE_OUTPUT, "");
    output->setValue(std::make_shared<vexa_server::ValueIntArray>(count, "out"));
    kernel->addParameter(output);
    // Parameter "g" at index 2 is added only with a name, carrying that global value's name
    // instead of data.
    if (!globalName.empty()) {
        auto global = std::make_shared<vexa_server::Parameter>("g", 2, vexa_server::DATA_TYPE_INT_ARRAY,
                                                               vexa_server::PARAMETER_TYPE_INPUT, "");
        global->setGlobalValue(globalName);
        kernel->addParameter(global);
    }
    return kernel;
}

std::vector<int> expectedOutput(const std::vector<int>& in) {
    std::vector<int> doubled;
    // Each input doubled: 10, 11, 12 gives 20, 22, 24.
    for (int v : in) doubled.push_back(2 * v);
    return doubled;
}

std::vector<int> outputOf(vexa_server::TaskResult& result) {
    for (const auto& parameter : result.getParameterList()) {
        // Takes the first "data" parameter that has a value and copies getLength() ints from its
        // raw data; empty when none has one.
        if (parameter->getName() != "data" || !parameter->getValue()) continue;
        vexa_server::Value& value = *parameter->getValue();
        const int* data = static_cast<const int*>(value.getData());
        return std::vector<int>(data, data + value.getLength());
    }
    return {};
}

std::shared_ptr<vexa_server::Job> makeJob(const std::string& name) {
    return std::make_shared<vexa_server::Job>(name, 1, 1, 1, 1, 1, 1, 0);
}

void addTask(vexa_server::Job& job, const std::string& taskName, const std::shared_ptr<vexa_server::Kernel>& kernel) {
    job.addTask(std::make_shared<vexa_server::Task>(taskName, kernel, 1, 1, 1, 1, 1, 1, 0));
}

std::shared_ptr<vexa_server::JobManager> submit(const std::shared_ptr<vexa_server::Job>& job) {
    auto jobManager = std::make_shared<vexa_server::JobManager>(job);
    MasterManager::getInstance()->getJobManager()->addJobManager(jobManager);
    return jobManager;
}

bool waitForEnd(const vexa_server::JobManager& jobManager, long timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Statuses below 2 count as running; polled every 2 ms against a steady clock, so wall-clock
    // changes do not move the deadline.
    while (jobManager.getStatus() < 2) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace jobtest
