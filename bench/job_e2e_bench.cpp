// Jobs end to end through the real server program on ephemeral loopback
// ports: stand-in engines that answer at once register through the engine
// port, and clients speak the binary API on the client port.
//
// Usage: job_e2e_bench [--engines N] [--sync-runs N] [--async-jobs N]
//                      [--big-job-runs N] [--payload-runs N] [--log-level L]
//   --engines       stand-in engines (default 4)
//   --sync-runs     synchronous one-task runs measured for p50/p99 (default 1000)
//   --async-jobs    asynchronous one-task jobs run with 64 in flight (default 10000)
//   --big-job-runs  runs of the 1,000-task job (default 5; the median is shown)
//   --payload-runs  runs of the 64 MiB float array job (default 3; the best is shown)
//   --log-level     the server's log.level (default 6, as the server ships)
// Prints one table. Exit status 0, or 1 when a run fails.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "model/EntityType.h"
#include "model/ExecutionStatus.h"
#include "model/Job.h"
#include "model/JobResult.h"
#include "model/JobStatus.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/Task.h"
#include "model/ValueFloatArray.h"
#include "tests/server/JobClient.h"
#include "tests/server/ProgramEngine.h"
#include "tests/server/ServerProgram.h"

namespace {

using Clock = std::chrono::steady_clock;
// The module row inserted into the catalogue with version "1.0" and type 3; every job here names
// it, and the payload kernel uses the same type 3.
const char* const kModule = "bench";
// Client threads in the asynchronous phase; each keeps one job in flight at a time.
constexpr int kInFlight = 64;
// 64 MiB, i.e. 16,777,216 floats of 4 bytes in the payload array.
constexpr std::size_t kPayloadBytes = 64u << 20;

// Defaults match the usage text above.
struct Options {
    int engines = 4;
    int syncRuns = 1000;
    int asyncJobs = 10000;
    int bigJobRuns = 5;
    int payloadRuns = 3;
    std::string logLevel = "6";
};

// Options are read as name-value pairs; a trailing name with no value is ignored, an unknown name
// throws, and std::atoi turns a non-number into 0, which runs that phase zero times.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--engines") options.engines = std::atoi(value.c_str());
        else if (name == "--sync-runs") options.syncRuns = std::atoi(value.c_str());
        else if (name == "--async-jobs") options.asyncJobs = std::atoi(value.c_str());
        else if (name == "--big-job-runs") options.bigJobRuns = std::atoi(value.c_str());
        else if (name == "--payload-runs") options.payloadRuns = std::atoi(value.c_str());
        else if (name == "--log-level") options.logLevel = value;
        else throw std::invalid_argument("unknown option " + name);
    }
    return options;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Passes only a reply that exists, has status 0 and carries a JobResult with EXECUTION_SUCCESS;
// anything else throws with the reply's or the result's error text, which ends the whole run
// through main's catch.
std::shared_ptr<vexa_server::JobResult> succeeded(const std::shared_ptr<vexa_server::Response>& reply) {
    if (!reply || reply->getStatus()) {
        throw std::runtime_error("job failed: " + (reply ? reply->getError() : std::string("no reply")));
    }
    auto result = std::dynamic_pointer_cast<vexa_server::JobResult>(reply->getEntity());
    if (!result || result->getExecutionStatus() != vexa_server::EXECUTION_SUCCESS) {
        throw std::runtime_error("job did not succeed: " + (result ? result->getExecutionError() : std::string()));
    }
    return result;
}

// Seconds of one synchronous run of job.
double timedRun(JobClient& client, vexa_server::Job& job) {
    const Clock::time_point start = Clock::now();
    // The time includes checking the reply, and a failed run throws before any time is returned.
    succeeded(client.runJob(job));
    return secondsSince(start);
}

// 0 for no samples (a phase given 0 runs).
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // The index is floor(p * n) capped at n - 1: with 1,000 samples p 0.99 picks sorted index 990;
    // with 5 samples p 0.5 picks index 2, the median.
    const std::size_t at = std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
    return samples[at];
}

// One asynchronous job: submit, poll its status until it ends, fetch the result.
void asyncJob(JobClient& client, int index) {
    // A fresh job per index so each submission has its own name.
    auto job = JobClient::scaleJob("async" + std::to_string(index), kModule, 1, 16);
    auto accepted = client.runJobAsync(*job);
    if (!accepted || accepted->getStatus()) throw std::runtime_error("async job refused");
    const std::string uuid = std::dynamic_pointer_cast<vexa_server::JobStatus>(accepted->getEntity())->getUuid();
    for (;;) {
        auto status = std::dynamic_pointer_cast<vexa_server::JobStatus>(client.jobStatus(uuid)->getEntity());
        if (!status) throw std::runtime_error("status lost");
        // Any status at or above EXECUTION_SUCCESS counts as finished; whether it succeeded is
        // checked when the result is fetched below.
        if (status->getExecutionStatus() >= vexa_server::EXECUTION_SUCCESS) break;
        // Polls every 100 µs, so that much idle time can be added to each job's turnaround.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    succeeded(client.jobResult(uuid));
}

std::shared_ptr<vexa_server::Job> payloadJob() {
    // One task whose kernel's single input-output parameter holds the whole 64 MiB array, so the
    // bytes travel to the engine and back.
    auto job = std::make_shared<vexa_server::Job>("payload", 1, 1, 1, 1, 1, 1, 0);
    const int count = static_cast<int>(kPayloadBytes / sizeof(float));
    std::vector<float> data(static_cast<std::size_t>(count), 1.5f);
    auto kernel = std::make_shared<vexa_server::Kernel>("scale", kModule, "1.0", 3, "");
    auto inOut = std::make_shared<vexa_server::Parameter>("data", 0, vexa_server::DATA_TYPE_FLOAT_ARRAY,
                                                          vexa_server::PARAMETER_TYPE_INPUT_OUTPUT, "");
    inOut->setValue(std::make_shared<vexa_server::ValueFloatArray>(data.data(), count, "data"));
    kernel->addParameter(inOut);
    job->addTask(std::make_shared<vexa_server::Task>("t", kernel, 1, 1, 1, 1, 1, 1, 0));
    return job;
}

// Bytes per second of memcpy of the payload, the best of a few copies.
double memcpyRate() {
    std::vector<char> from(kPayloadBytes, 1);
    std::vector<char> to(kPayloadBytes, 0);
    // The 1e9-second start is a ceiling that the first copy always beats.
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point start = Clock::now();
        std::memcpy(to.data(), from.data(), kPayloadBytes);
        best = std::min(best, secondsSince(start));
        // Writing a copied byte back into the source ties each copy to the previous one, so the
        // compiler cannot treat the repeated copies as redundant.
        from[static_cast<std::size_t>(i)] = to[kPayloadBytes - 1 - static_cast<std::size_t>(i)];
    }
    // Rate from the fastest of five copies, matching the best-of payload figure it is compared
    // with.
    return static_cast<double>(kPayloadBytes) / best;
}

void row(const char* what, const std::string& value, const char* target) {
    // Widths 44, 16 and 12, each with a space either side, line up with the header's rule of 46,
    // 18 and 14 dashes.
    std::printf("| %-44s | %16s | %-12s |\n", what, value.c_str(), target);
}

// For example fixed(0.8123, "ms") gives "0.812 ms", and decimals 0 gives whole jobs per second.
std::string fixed(double value, const char* unit, int decimals = 3) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options = parse(argc, argv);
        ServerProgram program;
        // The module must be in the database before start() so the jobs' kernels name a catalogued
        // module.
        program.database().execute(std::string("INSERT INTO module (name, version, type) VALUES ('") + kModule +
                                   "', '1.0', 3)");
        // These keys are set before start(), so the program runs with them from the beginning.
        program.keys()["log.level"] = options.logLevel;
        program.keys()["heartbeat.timeout"] = "86400";
        program.keys()["task.per.device"] = "100";
        program.keys()["globalmemory.per.device"] = "4294967296";
        program.start();
        std::vector<std::unique_ptr<ProgramEngine>> engines;
        for (int i = 0; i < options.engines; ++i) {
            engines.emplace_back(new ProgramEngine(program.enginePort(), true));
        }

        // Synchronous one-task round trips, after a warm-up.
        JobClient client(program.clientPort(), true, 600);
        auto oneTask = JobClient::scaleJob("sync", kModule, 1, 16);
        // Fifty warm-up runs whose times are thrown away.
        for (int i = 0; i < 50; ++i) timedRun(client, *oneTask);
        std::vector<double> sync;
        for (int i = 0; i < options.syncRuns; ++i) sync.push_back(timedRun(client, *oneTask));

        // Asynchronous one-task jobs, 64 clients each keeping one job in flight.
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        const Clock::time_point asyncStart = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kInFlight; ++t) {
            threads.emplace_back([&] {
                try {
                    JobClient own(program.clientPort(), true, 600);
                    // next++ hands out each job index exactly once across all threads, and each
                    // thread uses its own client, so threads never share a connection.
                    for (int i = next++; i < options.asyncJobs; i = next++) asyncJob(own, i);
                } catch (const std::exception& e) {
                    std::cerr << e.what() << std::endl;
                    // An exception escaping a thread function would call std::terminate, so it is
                    // caught, printed and turned into a flag checked after the join.
                    failed = true;
                }
            });
        }
        for (auto& thread : threads) thread.join();
        // Elapsed time covers creating the threads and their connections as well as the jobs.
        const double asyncSeconds = secondsSince(asyncStart);
        if (failed) throw std::runtime_error("an asynchronous job failed");

        auto bigJob = JobClient::scaleJob("big", kModule, 1000, 16);
        std::vector<double> big;
        for (int i = 0; i < options.bigJobRuns; ++i) big.push_back(timedRun(client, *bigJob));

        auto payload = payloadJob();
        double bestPayload = 1e9;
        for (int i = 0; i < options.payloadRuns; ++i) bestPayload = std::min(bestPayload, timedRun(client, *payload));
        // With zero payload runs the rate is 0 rather than the payload divided by the 1e9 ceiling.
        const double payloadRate = options.payloadRuns > 0 ? static_cast<double>(kPayloadBytes) / bestPayload : 0;
        const double copyRate = memcpyRate();

        std::printf("| %-44s | %16s | %-12s |\n", "measure", "value", "target");
        std::printf("|%s|%s|%s|\n", std::string(46, '-').c_str(), std::string(18, '-').c_str(),
                    std::string(14, '-').c_str());
        row("sync one-task round trip p50", fixed(percentile(sync, 0.50) * 1e3, "ms"), "<= 1 ms");
        row("sync one-task round trip p99", fixed(percentile(sync, 0.99) * 1e3, "ms"), "");
        // std::max keeps a negative --async-jobs from printing a negative rate.
        row("async one-task jobs/s, 64 in flight", fixed(std::max(0, options.asyncJobs) / asyncSeconds, "jobs/s", 0),
            ">= 5000/s");
        row("1,000-task job latency (median)", fixed(percentile(big, 0.5) * 1e3, "ms", 1), "");
        row("64 MiB float array through master+engine", fixed(payloadRate / 1e9, "GB/s"), ">= 1 GB/s");
        row("memcpy of the same 64 MiB", fixed(copyRate / 1e9, "GB/s"), "");
        std::printf("engines: %d, sync runs: %d, async jobs: %d, log.level: %s\n", options.engines, options.syncRuns,
                    options.asyncJobs, options.logLevel.c_str());

        // The engines are destroyed before the program stops; a nonzero status from stop() makes
        // the exit status 1.
        engines.clear();
        return program.stop() == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "job_e2e_bench: " << e.what() << std::endl;
        return 1;
    }
}
