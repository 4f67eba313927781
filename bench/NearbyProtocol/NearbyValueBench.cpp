// The strict Nearby value decoder on the largest map a message can hold, beside msgpack-cxx
// unpacking the same bytes in the same process (which checks neither key order nor duplicates,
// so it is the floor).

#include "NearbyProtocol/NearbyValue.h"

#include <msgpack.hpp>

#include <benchmark/benchmark.h>

namespace {

// A map of 3-byte keys in rising order, each with a one-byte value, filling `size` bytes.
QByteArray sortedMap(qsizetype size)
{
    const quint32 count = quint32((size - 5) / 5);
    QByteArray bytes;
    bytes.reserve(size);
    bytes.append(char(0xDF));
    for (int shift = 24; shift >= 0; shift -= 8) bytes.append(char((count >> shift) & 0xFF));
    for (quint32 i = 0; i < count; ++i) {
        bytes.append(char(0xA3));
        bytes.append(char((i >> 14) & 0x7F));
        bytes.append(char((i >> 7) & 0x7F));
        bytes.append(char(i & 0x7F));
        bytes.append(char(i & 0x7F));
    }
    return bytes;
}

const QByteArray& capMap()
{
    static const QByteArray bytes = sortedMap(4'456'448);
    return bytes;
}

const QByteArray& smallMap()
{
    static const QByteArray bytes = sortedMap(655'360);  // 640 KiB, about 131,000 keys
    return bytes;
}

void BM_NearbyDecode_CapMap(benchmark::State& state)
{
    const QByteArray& bytes = capMap();
    for (auto _ : state) benchmark::DoNotOptimize(NearbyValue::decode(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_NearbyDecode_CapMap)->Unit(benchmark::kMillisecond);

void BM_MsgpackCxxUnpack_CapMap(benchmark::State& state)
{
    const QByteArray& bytes = capMap();
    for (auto _ : state) benchmark::DoNotOptimize(msgpack::unpack(bytes.constData(), std::size_t(bytes.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_MsgpackCxxUnpack_CapMap)->Unit(benchmark::kMillisecond);

void BM_NearbyDecode_640KiBMap(benchmark::State& state)
{
    const QByteArray& bytes = smallMap();
    for (auto _ : state) benchmark::DoNotOptimize(NearbyValue::decode(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_NearbyDecode_640KiBMap)->Unit(benchmark::kMillisecond);

void BM_MsgpackCxxUnpack_640KiBMap(benchmark::State& state)
{
    const QByteArray& bytes = smallMap();
    for (auto _ : state) benchmark::DoNotOptimize(msgpack::unpack(bytes.constData(), std::size_t(bytes.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_MsgpackCxxUnpack_640KiBMap)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
