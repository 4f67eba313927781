// Sealing and opening the local cache file with 1,000 and 10,000 entries (notes of about a
// kilobyte and passwords), against the floor: crypto_secretbox_easy and crypto_secretbox_open_easy
// over the same bytes. The whole file road (JSON, sealing, atomic write; read, opening, JSON)
// is measured beside it for reference.

#include "BenchSupport.h"

#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>

using namespace recordsbench;

namespace {

LocalDecTable table(int n)
{
    LocalDecTable t;
    for (int i = 0; i < n; ++i) {
        // Every third entry is a password: 1,000 entries hold 334 passwords (0, 3, ... 999) and
        // 666 notes.
        const bool note = i % 3 != 0;
        LocalDecCacheEntry e;
        e.t = note ? QStringLiteral("note") : QStringLiteral("pswd");
        e.u = note ? QString() : QStringLiteral("user%1@example.com").arg(i);
        e.p = note ? QString() : QStringLiteral("pw-%1-secret").arg(i * 7919);
        // The repeated phrase is 24 characters, so a note's body is 960 characters plus its
        // heading, and a password's is 48.
        e.n = QStringLiteral("# Note %1\n\n").arg(i) + QStringLiteral("Some words of the body. ").repeated(note ? 40 : 2);
        e.v = 1 + i % 17;
        e.fk = randomBytes(32);
        e.nd = randomBytes(24);
        t.insert(QStringLiteral("file-%1").arg(i), e);
    }
    return t;
}

// Prepares the encoded and sealed tables once per size, so the seal and open benchmarks time
// neither the JSON nor the random bytes. The raw variants use the same key as the UnlockMgr, which
// lets openRaw open what seal() produced.
struct CacheFixture {
    CacheFixture()
    {
        unlock.adoptKeyForTests(key);
        for (int n : {1'000, 10'000}) {
            plain[n] = LocalDecTableJson::encode(table(n));
            // Needs the key adopted above, since the result of seal() is dereferenced without a
            // check.
            sealed[n] = *unlock.seal(plain[n]);
        }
    }
    QByteArray key = randomBytes(32);
    UnlockMgr unlock;
    // Both maps are keyed by entry count. They are read with operator[], which inserts an empty
    // array for an unknown size, so each Arg of the seal and open benchmarks must be a size
    // prepared in the constructor.
    std::map<int, QByteArray> plain;
    std::map<int, QByteArray> sealed;
};

CacheFixture& cacheFixture()
{
    static CacheFixture f;
    return f;
}

void sealOurs(benchmark::State& state)
{
    CacheFixture& f = cacheFixture();
    const QByteArray& plain = f.plain[int(state.range(0))];
    for (auto _ : state) {
        auto s = f.unlock.seal(plain);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}

void sealRaw(benchmark::State& state)
{
    CacheFixture& f = cacheFixture();
    const QByteArray& plain = f.plain[int(state.range(0))];
    // 40 is the 24-byte nonce plus the 16-byte tag. The ciphertext is written from offset 24, as
    // in a sealed file, though the nonce itself stays in its own array.
    std::vector<unsigned char> out(std::size_t(plain.size()) + 40);
    unsigned char nonce[24];
    for (auto _ : state) {
        // Drawn inside the loop so that the floor includes the cost of a fresh nonce for each
        // seal.
        randombytes_buf(nonce, sizeof nonce);
        const int rc = crypto_secretbox_easy(out.data() + 24, reinterpret_cast<const unsigned char*>(plain.constData()),
                                             quint64(plain.size()), nonce,
                                             reinterpret_cast<const unsigned char*>(f.key.constData()));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * plain.size());
}

void openOurs(benchmark::State& state)
{
    CacheFixture& f = cacheFixture();
    const QByteArray& sealed = f.sealed[int(state.range(0))];
    for (auto _ : state) {
        auto p = f.unlock.openSealed(sealed);
        benchmark::DoNotOptimize(p);
    }
    // Takes off nonce and tag to count plaintext bytes, the same measure the seal benchmarks
    // report.
    state.SetBytesProcessed(state.iterations() * (sealed.size() - 40));
}

void openRaw(benchmark::State& state)
{
    CacheFixture& f = cacheFixture();
    const QByteArray& sealed = f.sealed[int(state.range(0))];
    // Sized to the whole sealed input, 40 bytes more than the plaintext needs.
    std::vector<unsigned char> out(std::size_t(sealed.size()));
    const auto* s = reinterpret_cast<const unsigned char*>(sealed.constData());
    for (auto _ : state) {
        const int rc = crypto_secretbox_open_easy(out.data(), s + 24, quint64(sealed.size() - 24), s,
                                                  reinterpret_cast<const unsigned char*>(f.key.constData()));
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * (sealed.size() - 40));
}

// The whole road of the file: what a write and a first read at start-up cost.
void fileWrite(benchmark::State& state)
{
    CacheFixture& f = cacheFixture();
    QTemporaryDir dir;
    // Each run writes into its own temporary directory, which is removed when the function
    // returns. From the second iteration on, the write replaces an existing file.
    LocalDecCacheFileIO io(dir.filePath(QStringLiteral("dec_cache.enc")), f.unlock);
    // Built before the loop, so the time covers only the write and not the generation of entries.
    const LocalDecTable t = table(int(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(io.writeCacheFile(t));
}

void fileRead(benchmark::State& state)
{
    CacheFixture& f = cacheFixture();
    QTemporaryDir dir;
    LocalDecCacheFileIO io(dir.filePath(QStringLiteral("dec_cache.enc")), f.unlock);
    // Written once, untimed, because the loop needs an existing file to read.
    io.writeCacheFile(table(int(state.range(0))));
    for (auto _ : state) {
        // The table is destroyed at the end of each pass, so freeing its entries counts towards
        // the read time.
        auto t = io.readCacheFile();
        benchmark::DoNotOptimize(t);
    }
}

}  // namespace

// The seal and open sizes must match those in CacheFixture. The file benchmarks build their own
// tables and could take any size.
BENCHMARK(sealOurs)->Name("CacheFile/seal/ours")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(sealRaw)->Name("CacheFile/seal/raw secretbox")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(openOurs)->Name("CacheFile/open/ours")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(openRaw)->Name("CacheFile/open/raw secretbox")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(fileWrite)->Name("CacheFile/write file (JSON, seal, atomic write)")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
BENCHMARK(fileRead)->Name("CacheFile/read file (read, open, JSON)")->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);
