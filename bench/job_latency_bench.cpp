// Jobs through the master to stand-in engines that answer at once, over
// loopback HTTP: per-job latency from MasterJobManager::addJobManager to
// status 2 (p50, p99) with one job at a time, and jobs per second with many
// jobs in flight.

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <benchmark/benchmark.h>

#include "master/JobManager.h"
#include "model/Job.h"
#include "tests/master/JobTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Engines registered for the current benchmark; replaced when the count changes.
std::vector<std::unique_ptr<jobtest::Engine>>& engines() {
    static std::vector<std::unique_ptr<jobtest::Engine>> list;
    return list;
}

// Up to 100 tasks per task list: a job of 1,000 tasks makes 10 groups.
constexpr int kTasksPerDevice = 100;

void useEngines(std::size_t count) {
    jobtest::startMaster();
    jobtest::setJobSettings(kTasksPerDevice, 1LL << 30);
    if (engines().size() == count) return;
    engines().clear();
    jobtest::disableAllEngines();
    for (std::size_t i = 0; i < count; ++i) engines().push_back(std::make_unique<jobtest::Engine>());
}

std::shared_ptr<vexa_server::Job> makeJob(int tasks) {
    auto job = jobtest::makeJob("bench");
    for (int t = 0; t < tasks; ++t) {
        jobtest::addTask(*job, "task" + std::to_string(t), jobtest::makeKernel(jobtest::kTypeModule[3], 3, 4, t));
    }
    return job;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()));
    return values[index];
}

// One job at a time; the time of each job is the time from submission to
// status 2, jobs are built outside the timed part.
void BM_JobLatency(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    useEngines(static_cast<std::size_t>(state.range(1)));
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        state.PauseTiming();
        auto job = makeJob(tasks);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        auto jobManager = jobtest::submit(job);
        while (jobManager->getStatus() < 2) std::this_thread::sleep_for(std::chrono::microseconds(50));
        latenciesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (jobManager->getStatus() != 2) state.SkipWithError("job failed");
    }
    state.counters["p50_ms"] = percentile(latenciesMs, 0.50);
    state.counters["p99_ms"] = percentile(latenciesMs, 0.99);
    state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(latenciesMs.size()), benchmark::Counter::kIsRate);
}

// A batch of jobs submitted together; the rate is finished jobs per second
// of wall time.
void BM_JobThroughput(benchmark::State& state) {
    const int tasks = static_cast<int>(state.range(0));
    useEngines(static_cast<std::size_t>(state.range(1)));
    const int batch = tasks == 1 ? 200 : 10;
    std::int64_t done = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::shared_ptr<vexa_server::Job>> jobs;
        for (int j = 0; j < batch; ++j) jobs.push_back(makeJob(tasks));
        state.ResumeTiming();
        std::vector<std::shared_ptr<vexa_server::JobManager>> running;
        for (const auto& job : jobs) running.push_back(jobtest::submit(job));
        for (const auto& jobManager : running) {
            while (jobManager->getStatus() < 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (jobManager->getStatus() != 2) state.SkipWithError("job failed");
        }
        done += batch;
    }
    state.counters["jobs_per_s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

// Arguments: tasks per job, engines.
void jobShapes(benchmark::internal::Benchmark* b) {
    b->Args({1, 1})
        ->Args({1, 4})
        ->Args({1000, 1})
        ->Args({1000, 4})
        ->MinTime(2.0)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_JobLatency)->Apply(jobShapes);
BENCHMARK(BM_JobThroughput)->Apply(jobShapes);

}  // namespace

int main(int argc, char** argv) {
    // The master logs every job and group at information level; keep the
    // benchmark's output to its figures.
    Poco::Logger::setLevel("", Poco::Message::PRIO_WARNING);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
