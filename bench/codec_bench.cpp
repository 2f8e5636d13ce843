// Throughput of the tagged codec against memcpy of the same bytes.
//
// Each codec benchmark reports bytes/second over the encoded bytes; its
// memcpy twin copies exactly that many bytes, so the ratio of the two
// bytes/second figures is the codec's share of memcpy speed. Targets: native
// order arrays within 80% of memcpy to encode and 50% to decode into a warm
// buffer, network order within 50% to encode; lists of small items at 10%.
//
// Decoding hands out a new buffer, so its speed depends on where the memory
// comes from: a fresh mapping pays a page fault per page (see the "fresh"
// memcpy twin), a warm heap does not. The WarmHeap variants keep freed memory
// in the heap for the time of the benchmark to show the codec's own cost.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <string>
#include <vector>

#include <Poco/MemoryStream.h>
#include <benchmark/benchmark.h>

#include "model/BinaryParser.h"
#include "model/ValueFloatArray.h"

using vexa_server::BinaryParser;
using vexa_server::ValueFloatArray;

namespace {

constexpr std::size_t kFloatCount = (64u << 20) / sizeof(float);  // 64 MiB of floats
constexpr int kItemCount = 100000;

const std::vector<float>& floats() {
    static const std::vector<float> values = [] {
        std::vector<float> v(kFloatCount);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i) * 0.5f;
        return v;
    }();
    return values;
}

// Upper bound of one encoded item of the list below.
constexpr std::size_t kItemBound = 64;

// The items' names, made once: entities hold their texts as fields.
const std::vector<std::string>& names() {
    static const std::vector<std::string> values = [] {
        std::vector<std::string> v;
        for (int i = 0; i < kItemCount; ++i) v.push_back("kernel_" + std::to_string(i));
        return v;
    }();
    return values;
}

// One small item: a short name and four scalars, as an entity's fields are.
void writeItem(BinaryParser& parser, int i) {
    parser.serialize(names()[static_cast<std::size_t>(i)]);
    parser.serialize(i);
    parser.serialize(static_cast<std::int64_t>(i) * 1000);
    parser.serialize(static_cast<double>(i) / 3.0);
    parser.serialize(static_cast<char>(i & 0x7F));
}

void readItem(BinaryParser& parser, std::string& name, int& a, std::int64_t& b, double& c, char& d) {
    parser.deserialize(name);
    parser.deserialize(a);
    parser.deserialize(b);
    parser.deserialize(c);
    parser.deserialize(d);
}

std::string encodeFloats(bool networkByteOrder) {
    std::string bytes(kFloatCount * sizeof(float) + 16, '\0');
    Poco::MemoryOutputStream out(&bytes[0], bytes.size());
    BinaryParser(out, networkByteOrder).serializeArray(floats().data(), static_cast<int>(kFloatCount));
    bytes.resize(static_cast<std::size_t>(out.charsWritten()));
    return bytes;
}

std::string encodeFloatValue(bool networkByteOrder) {
    ValueFloatArray value(floats().data(), static_cast<int>(kFloatCount), "values");
    std::string bytes(kFloatCount * sizeof(float) + 64, '\0');
    Poco::MemoryOutputStream out(&bytes[0], bytes.size());
    value.serializeBinary(out, networkByteOrder);
    bytes.resize(static_cast<std::size_t>(out.charsWritten()));
    return bytes;
}

// Keeps freed memory in the heap while it lives, so a new large buffer is
// one that was mapped and touched before.
class WarmHeap {
public:
    WarmHeap() {
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    ~WarmHeap() {
        mallopt(M_MMAP_MAX, 65536);
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        malloc_trim(0);
    }
    WarmHeap(const WarmHeap&) = delete;
    WarmHeap& operator=(const WarmHeap&) = delete;
};

std::string encodeItems(bool networkByteOrder) {
    std::string bytes(kItemCount * kItemBound, '\0');
    Poco::MemoryOutputStream out(&bytes[0], bytes.size());
    BinaryParser parser(out, networkByteOrder);
    for (int i = 0; i < kItemCount; ++i) writeItem(parser, i);
    bytes.resize(static_cast<std::size_t>(out.charsWritten()));
    return bytes;
}

void BM_FloatArrayEncode(benchmark::State& state) {
    const bool networkByteOrder = state.range(0) != 0;
    std::string buffer(kFloatCount * sizeof(float) + 16, '\0');
    std::size_t written = 0;
    for (auto _ : state) {
        Poco::MemoryOutputStream out(&buffer[0], buffer.size());
        BinaryParser(out, networkByteOrder).serializeArray(floats().data(), static_cast<int>(kFloatCount));
        written = static_cast<std::size_t>(out.charsWritten());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

void BM_FloatArrayDecode(benchmark::State& state) {
    const bool networkByteOrder = state.range(0) != 0;
    const std::string bytes = encodeFloats(networkByteOrder);
    for (auto _ : state) {
        Poco::MemoryInputStream in(bytes.data(), bytes.size());
        std::shared_ptr<float> values;
        int count = 0;
        BinaryParser(in, networkByteOrder).deserializeArray(values, count);
        benchmark::DoNotOptimize(values.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_FloatArrayDecodeWarmHeap(benchmark::State& state) {
    const WarmHeap heap;
    BM_FloatArrayDecode(state);
}

// A whole array value: the name, then the array, kept in the value's own
// buffer as the read left it.
void BM_FloatValueDecode(benchmark::State& state) {
    const bool networkByteOrder = state.range(0) != 0;
    const std::string bytes = encodeFloatValue(networkByteOrder);
    for (auto _ : state) {
        Poco::MemoryInputStream in(bytes.data(), bytes.size());
        std::shared_ptr<ValueFloatArray> value = ValueFloatArray::deserializeBinary(in, networkByteOrder);
        benchmark::DoNotOptimize(value->getData());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_FloatValueDecodeWarmHeap(benchmark::State& state) {
    const WarmHeap heap;
    BM_FloatValueDecode(state);
}

// memcpy of source's size into a buffer that is already mapped: the floor
// the decode benchmarks are measured against.
void copyIntoMappedBuffer(benchmark::State& state, const std::string& source) {
    std::string target(source.size(), '\0');
    for (auto _ : state) {
        std::memcpy(&target[0], source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_FloatArrayMemcpy(benchmark::State& state) { copyIntoMappedBuffer(state, encodeFloats(false)); }

// memcpy into a new allocation each time, as decoding must (it hands out a
// new buffer): the fair twin of the decode benchmark.
void BM_FloatArrayMemcpyFresh(benchmark::State& state) {
    const std::string source = encodeFloats(false);
    for (auto _ : state) {
        char* target = static_cast<char*>(std::malloc(source.size()));
        std::memcpy(target, source.data(), source.size());
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
        std::free(target);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}

void BM_ItemListEncode(benchmark::State& state) {
    const bool networkByteOrder = state.range(0) != 0;
    std::string buffer(kItemCount * kItemBound, '\0');
    std::size_t written = 0;
    for (auto _ : state) {
        Poco::MemoryOutputStream out(&buffer[0], buffer.size());
        BinaryParser parser(out, networkByteOrder);
        for (int i = 0; i < kItemCount; ++i) writeItem(parser, i);
        written = static_cast<std::size_t>(out.charsWritten());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

void BM_ItemListDecode(benchmark::State& state) {
    const bool networkByteOrder = state.range(0) != 0;
    const std::string bytes = encodeItems(networkByteOrder);
    std::string name;
    int a = 0;
    std::int64_t b = 0;
    double c = 0;
    char d = 0;
    for (auto _ : state) {
        Poco::MemoryInputStream in(bytes.data(), bytes.size());
        BinaryParser parser(in, networkByteOrder);
        for (int i = 0; i < kItemCount; ++i) readItem(parser, name, a, b, c, d);
        benchmark::DoNotOptimize(name.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_ItemListMemcpy(benchmark::State& state) { copyIntoMappedBuffer(state, encodeItems(false)); }

}  // namespace

// Argument: 0 native order, 1 network order.
BENCHMARK(BM_FloatArrayMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatArrayMemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatArrayEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatArrayDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatArrayDecodeWarmHeap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatValueDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatValueDecodeWarmHeap)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ItemListMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ItemListEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ItemListDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
