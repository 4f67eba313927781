// The password generator against its floor: 10,000 passwords of 32 characters from all four
// classes (one random byte per draw, about 1.45 draws per character with the rejections of an
// 88-character pool) beside reading the same number of random bytes straight from libsodium,
// one call per byte and in one call. Run together, so the three sit side by side in one report.

#include "Passwords/Editor/PswdGenerator.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdint>
#include <vector>

namespace {

constexpr int kPasswords = 10'000;
constexpr int kLength = 32;

void BM_Generate10kPasswordsOf32(benchmark::State& state)
{
    const PswdGenerator::ByteSource source = PswdGenerator::systemSource();
    for (auto _ : state) {
        for (int i = 0; i < kPasswords; ++i) {
            PswdGenerator::Result r = PswdGenerator::generate(kLength, true, true, true, true, source);
            benchmark::DoNotOptimize(r.text.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPasswords);
}

// The same byte count, one libsodium call per byte (as the generator draws them).
void BM_RandombytesBufPerByte(benchmark::State& state)
{
    std::uint8_t byte = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPasswords * kLength; ++i) {
            randombytes_buf(&byte, 1);
            benchmark::DoNotOptimize(byte);
        }
    }
    state.SetItemsProcessed(state.iterations() * kPasswords);
}

// The same byte count in one call: the floor of the random source itself.
void BM_RandombytesBufAtOnce(benchmark::State& state)
{
    std::vector<std::uint8_t> bytes(size_t(kPasswords) * kLength);
    for (auto _ : state) {
        randombytes_buf(bytes.data(), bytes.size());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * kPasswords);
}

}  // namespace

BENCHMARK(BM_Generate10kPasswordsOf32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandombytesBufPerByte)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandombytesBufAtOnce)->Unit(benchmark::kMillisecond);
