// Reading and checking a job of many global values, whose task names every
// one of them: the time per value must stay flat as the count grows (the
// complexity line at the end should read O(N)).
#include <memory>
#include <sstream>
#include <string>

#include <Poco/MemoryStream.h>
#include <benchmark/benchmark.h>

#include "model/Job.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/ValueInt.h"

using namespace vexa_server;

namespace {

// Builds one job with one task whose kernel has one int parameter per global value, each parameter
// named and set to the global value of the same name, so a job of `values` globals also carries
// `values` references to them; returns the job's bytes as written in network order (the `true`),
// the same order the benchmark reads them back in.
std::string bytesOfJob(int values) {
    auto job = std::make_shared<Job>("globals", 1, 1, 1, 1, 1, 1, 0);
    auto kernel = std::make_shared<Kernel>("sum", "blas", "1.0", 1, "");
    for (int i = 0; i < values; ++i) {
        const std::string name = "g" + std::to_string(i);
        job->addGlobalValue(std::make_shared<ValueInt>(i, name));
        auto parameter = std::make_shared<Parameter>(name, i, DATA_TYPE_INT, PARAMETER_TYPE_INPUT, "");
        parameter->setGlobalValue(name);
        kernel->addParameter(parameter);
    }
    job->addTask(std::make_shared<Task>("task", kernel, 1, 1, 1, 1, 1, 1, 0));
    std::ostringstream out;
    job->serializeBinary(out, true);
    return out.str();
}

void BM_ReadJobOfGlobalValues(benchmark::State& state) {
    const int values = static_cast<int>(state.range(0));
    const std::string bytes = bytesOfJob(values);
    for (auto _ : state) {
        Poco::MemoryInputStream in(bytes.data(), bytes.size());
        std::shared_ptr<Job> job = Job::deserializeBinary(in, true);
        // A job that fails to validate stops this benchmark with an error instead of reporting a
        // time.
        if (!job->validate()) state.SkipWithError("the job does not validate");
        benchmark::DoNotOptimize(job.get());
        // Freeing the decoded job is kept out of the timed region.
        state.PauseTiming();
        job.reset();
        state.ResumeTiming();
    }
    // Giving the value count as N lets the library fit the times of all sizes against N, which
    // gives the complexity line.
    state.SetComplexityN(values);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(bytes.size()));
}

}  // namespace

// Runs with 1,000, 10,000 and 100,000 values (multiplier 10), enough sizes for the fit.
BENCHMARK(BM_ReadJobOfGlobalValues)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
