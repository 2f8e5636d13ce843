#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/StandInEngine.h"

namespace vexa_server {
class Job;
class JobManager;
class JobStatus;
class Kernel;
class TaskGroupResultList;
class TaskList;
class TaskResult;
class Value;
}  // namespace vexa_server

// What the job tests and the job benchmark share: the master with its four
// workers, a catalogue with a few modules, stand-in engines whose results go
// back to the dispatcher, and jobs whose results can be checked.
namespace jobtest {

// Modules in the test catalogue, all of version "1.0": one per module type,
// plus the sorting-network system module.
extern const char* const kTypeModule[5];  // index = module type; [0] is "sortnetwork"

// Starts the master once per process: the settings below in the fallback
// configuration, a catalogue in a fresh SQLite file, and the four workers.
// Safe to call from every test; later calls only reset the job settings.
void startMaster();

// What the dispatcher's logger wrote. Recording starts with startMaster,
// before the workers run, and never stops: a channel must not change while
// threads log through it.
namespace dispatcherLog {
std::size_t mark();  // the number of lines so far
// Lines written since mark with that priority and text.
int count(std::size_t since, int priority, const std::string& text);
// The first line written since mark with that priority, or empty.
std::string first(std::size_t since, int priority);
}  // namespace dispatcherLog

// Job settings read by each new JobManager.
void setJobSettings(int tasksPerDevice, long long globalMemoryPerDevice, int maxRunTime = 600);

// A stand-in engine registered with the master's monitor whose results are
// posted to the dispatcher from its own thread, as the engine port would,
// from 127.0.0.1 (or held back, or dropped, per mode).
class Engine {
public:
    enum class Results { Post, Hold, Drop };

    Engine();
    ~Engine();  // disables the engine in the monitor, then stops everything

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    vexa_test::StandInEngine& standIn() { return *_standIn; }
    int port() const;

    void setResults(Results mode);

    // Results held back so far (mode Hold), in arrival order; taken out.
    std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> takeHeld();

    // Reports the engine as available or not to the monitor.
    void report(bool available);

    // The task lists this engine accepted or refused, decoded, in arrival order.
    std::vector<std::shared_ptr<vexa_server::TaskList>> uploads() const;

    // Waits until the poster has handed every produced result on.
    void drain();

private:
    void produced(const std::shared_ptr<vexa_server::TaskGroupResultList>& result);
    void postLoop();

    std::unique_ptr<vexa_test::StandInEngine> _standIn;

    // Guarded by _mutex.
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    Results _mode;
    std::deque<std::shared_ptr<vexa_server::TaskGroupResultList>> _queue;
    std::vector<std::shared_ptr<vexa_server::TaskGroupResultList>> _held;
    bool _posting;
    bool _stopping;

    std::thread _poster;
};

// Hands a result to the dispatcher as the engine port does: every task status
// gets the sender's address first.
void postResult(const std::shared_ptr<vexa_server::TaskGroupResultList>& result, const std::string& address);

// Makes every engine that earlier tests registered unavailable.
void disableAllEngines();

// A kernel "scale" of that module whose input-output parameter "data" holds
// count ints starting at first and whose output "out" has the same length:
// a memory need of 8 bytes per int. With globalName, the input "g" names a
// job global value.
std::shared_ptr<vexa_server::Kernel> makeKernel(const std::string& module, int moduleType, int count, int first,
                                                const std::string& globalName = std::string());

// An Int array value of that name.
std::shared_ptr<vexa_server::Value> intArray(const std::string& name, const std::vector<int>& values);

// What the stand-in engine returns in "data" for a task that sent in.
std::vector<int> expectedOutput(const std::vector<int>& in);

// The Int array of the "data" parameter of a task result.
std::vector<int> outputOf(vexa_server::TaskResult& result);

// A job of the given tasks (grid and block 1).
std::shared_ptr<vexa_server::Job> makeJob(const std::string& name);
void addTask(vexa_server::Job& job, const std::string& taskName, const std::shared_ptr<vexa_server::Kernel>& kernel);

// Submits the job to the master's job manager and returns its job manager.
std::shared_ptr<vexa_server::JobManager> submit(const std::shared_ptr<vexa_server::Job>& job);

// Waits until the job's status is 2 or 3 (false after timeoutMs).
bool waitForEnd(const vexa_server::JobManager& jobManager, long timeoutMs = 20000);

}  // namespace jobtest
