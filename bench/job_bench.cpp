// Encode and decode of a large job against memcpy of the same bytes: 10,000
// tasks with two scalars, a 1 KiB and a 64 KiB float array each, in both byte
// orders. Compare the bytes_per_second columns of one run.
#include <cstring>
#include <memory>
#include <vector>

#include <Poco/CountingStream.h>
#include <Poco/MemoryStream.h>
#include <benchmark/benchmark.h>

#include "model/Job.h"
#include "model/Kernel.h"
#include "model/Parameter.h"
#include "model/ParameterType.h"
#include "model/Task.h"
#include "model/ValueFloat.h"
#include "model/ValueFloatArray.h"
#include "model/ValueInt.h"

using namespace vexa_server;

namespace {

constexpr int kTasks = 10000;
constexpr int kSmallFloats = 1024 / sizeof(float);
constexpr int kLargeFloats = 64 * 1024 / sizeof(float);

std::shared_ptr<Parameter> parameterWith(const std::string& name, int order, const std::shared_ptr<Value>& value) {
    auto parameter = std::make_shared<Parameter>(name, order, static_cast<int>(value->getDataType()),
                                                 PARAMETER_TYPE_INPUT_OUTPUT, "");
    parameter->setValue(value);
    return parameter;
}

// The tasks share their value objects: the writer reads each one anyway, and
// the source job stays small beside the encoded bytes.
std::shared_ptr<Job> makeJob() {
    std::vector<float> small(kSmallFloats), large(kLargeFloats);
    for (int i = 0; i < kSmallFloats; ++i) small[i] = 0.5f * i;
    for (int i = 0; i < kLargeFloats; ++i) large[i] = 0.25f * i;
    auto scale = std::make_shared<ValueFloat>(2.0f, "scale");
    auto count = std::make_shared<ValueInt>(kLargeFloats, "count");
    auto smallValue = std::make_shared<ValueFloatArray>(small.data(), kSmallFloats, "small");
    auto largeValue = std::make_shared<ValueFloatArray>(large.data(), kLargeFloats, "large");

    auto job = std::make_shared<Job>("bench", 64, 1, 1, 256, 1, 1, 0);
    for (int t = 0; t < kTasks; ++t) {
        auto kernel = std::make_shared<Kernel>("saxpy", "blas", "1.0", 1, "");
        kernel->addParameter(parameterWith("scale", 0, scale));
        kernel->addParameter(parameterWith("count", 1, count));
        kernel->addParameter(parameterWith("small", 2, smallValue));
        kernel->addParameter(parameterWith("large", 3, largeValue));
        job->addTask(std::make_shared<Task>("task", kernel, 64, 1, 1, 256, 1, 1, 0));
    }
    return job;
}

// The job, its encoded size and one buffer that holds it, made once.
struct Fixture {
    std::shared_ptr<Job> job = makeJob();
    std::vector<char> buffer;
    std::size_t size = 0;

    Fixture() {
        // The size does not depend on the byte order.
        Poco::CountingOutputStream counter;
        job->serializeBinary(counter, true);
        size = static_cast<std::size_t>(counter.chars());
        buffer.resize(size);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void encode(Fixture& f, bool network) {
    Poco::MemoryOutputStream out(f.buffer.data(), f.buffer.size());
    f.job->serializeBinary(out, network);
}

void BM_JobEncode(benchmark::State& state) {
    Fixture& f = fixture();
    const bool network = state.range(0) != 0;
    for (auto _ : state) {
        encode(f, network);
        benchmark::DoNotOptimize(f.buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.size));
}

void BM_JobDecode(benchmark::State& state) {
    Fixture& f = fixture();
    const bool network = state.range(0) != 0;
    encode(f, network);
    auto decode = [&] {
        Poco::MemoryInputStream in(f.buffer.data(), f.buffer.size());
        return Job::deserializeBinary(in, network);
    };
    // The first decode in a process pays the kernel for fresh heap pages;
    // a running server reuses its heap, so time the reads after one warm-up.
    decode().reset();
    for (auto _ : state) {
        std::shared_ptr<Job> job = decode();
        benchmark::DoNotOptimize(job.get());
        // Freeing the decoded job is not part of reading it.
        state.PauseTiming();
        job.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.size));
}

void BM_Memcpy(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<char> target(f.size);
    for (auto _ : state) {
        std::memcpy(target.data(), f.buffer.data(), f.size);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(f.size));
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobEncode)->ArgName("network")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JobDecode)->ArgName("network")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
