// Tervin against msgpack-cxx on a realistic file list: 1,000 records, each a string-keyed map
// with texts, integers, 24- to 100-byte binaries and one nested map.

#include "Packages/Tervin/Tervin.h"

#include <msgpack.hpp>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <random>

using Tervin::MessagePackValue;
using V = MessagePackValue;

namespace {

// The buffer can start uninitialised because the loop overwrites every byte, each with the low
// eight bits of its own draw.
QByteArray randomBytes(std::mt19937_64& rng, int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (auto& c : b) c = char(rng());
    return b;
}

// Gives 32 random hex digits with dashes at positions 8, 13, 18 and 23. Only the shape is that of
// a UUID, as no version or variant bits are set.
QString uuid(std::mt19937_64& rng)
{
    static const char* hexDigits = "0123456789ABCDEF";
    QString s;
    for (int i = 0; i < 36; ++i) s += (i == 8 || i == 13 || i == 18 || i == 23) ? QLatin1Char('-') : QLatin1Char(hexDigits[rng() % 16]);
    return s;
}

// The fixed seed gives the same records on each run. Braced initialisers are evaluated left to
// right, so the draws happen in the order the fields are written, and reordering the fields
// changes the data.
PlainMap fileList()
{
    std::mt19937_64 rng(20261216);
    PlainArray files;
    for (int i = 0; i < 1000; ++i) {
        const qint64 created = 1'700'000'000 + qint64(rng() % 50'000'000);
        // Two thirds of the records are notes: `i % 3` is 0 for 334 of the 1,000, which become
        // passwords. `updated` is never earlier than `created`, and `name_enc` is 24 to 100 bytes
        // long.
        PlainMap record{
            {"id", uuid(rng)},
            {"type", i % 3 ? QStringLiteral("note") : QStringLiteral("password")},
            {"ver", qint64(1 + rng() % 500)},
            {"size", qint64(rng() % 2'000'000)},
            {"created", created},
            {"updated", created + qint64(rng() % 1'000'000)},
            {"owner_safe_id", QStringLiteral("safe-%1").arg(rng() % 100000)},
            {"name_enc", randomBytes(rng, 24 + int(rng() % 77))},
            {"data_filekey", randomBytes(rng, 72)},
            {"nonce", randomBytes(rng, 24)},
            {"md", PlainMap{{"st", QStringLiteral("md")},
                            {"flags", qint64(rng() % 8)},
                            {"tags", PlainArray{QStringLiteral("work"), QStringLiteral("tag-%1").arg(i % 17)}},
                            {"share_perm", qint64(rng() % 3)}}},
        };
        files.push_back(std::move(record));
    }
    return PlainMap{{"status", QStringLiteral("done")}, {"files", std::move(files)}, {"cursor", qint64(987654321)}};
}

// Members are initialised in declaration order and each builds on earlier ones: the plain map
// becomes a value tree, that is encoded to bytes, and both decoders read those bytes. Moving a
// member above one it depends on would read an object not yet constructed.
struct Fixture {
    PlainMap plain = fileList();
    // The result is dereferenced without a check, so fileList() must hold only values that
    // toPackValue() can convert.
    V value = *Tervin::toPackValue(PlainValue(plain));
    QByteArray bytes = Tervin::encode(value);
    // Both codecs' dynamic trees as their decoders lay them out.
    V decoded = Tervin::decode(bytes).takeValue();
    // The handle owns the memory behind the object returned by get(), so it is kept as a member
    // for as long as the encode benchmark needs the tree.
    msgpack::object_handle cxx = msgpack::unpack(bytes.constData(), std::size_t(bytes.size()));
};

// Built on the first call. Each benchmark calls this before its timing loop, so the setup is not
// measured, and then uses the shared data through a const reference.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// Encodes the tree that Tervin's own decoder produced, to match BM_MsgpackCxxEncode, which packs
// the tree from msgpack-cxx's decoder. Every benchmark here reports its rate against the size of
// the same encoded bytes, so the figures can be compared directly.
void BM_TervinEncode(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        QByteArray out = Tervin::encode(f.decoded);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_TervinEncode);

// The same tree built value by value (containers in separate blocks).
void BM_TervinEncodeBuiltTree(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        QByteArray out = Tervin::encode(f.value);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_TervinEncodeBuiltTree);

void BM_MsgpackCxxEncode(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        // A new buffer for each iteration keeps its allocation and growth in the measured time,
        // just as the Tervin loops create a new output each time.
        msgpack::sbuffer buf;
        msgpack::pack(buf, f.cxx.get());
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_MsgpackCxxEncode);

void BM_TervinDecode(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        // The result goes out of scope inside the loop, so the time covers freeing the decoded
        // tree as well as building it.
        Tervin::DecodeResult r = Tervin::decode(f.bytes);
        benchmark::DoNotOptimize(r.ok());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_TervinDecode);

void BM_MsgpackCxxDecode(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        // The handle is also destroyed in each iteration, so releasing its memory is counted here
        // too.
        msgpack::object_handle oh = msgpack::unpack(f.bytes.constData(), std::size_t(f.bytes.size()));
        benchmark::DoNotOptimize(oh.get().type);
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_MsgpackCxxDecode);

void BM_TervinPackPlain(benchmark::State& state)
{
    const auto& f = fixture();
    // Wrapped once before the loop, so that building the PlainValue from the map stays out of the
    // measurement.
    const PlainValue v(f.plain);
    for (auto _ : state) {
        auto out = Tervin::pack(v);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_TervinPackPlain);

// Differs from BM_TervinPackPlain in calling packSorted(), which is given the map itself and not a
// PlainValue around it.
void BM_TervinPackSortedPlain(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        auto out = Tervin::packSorted(f.plain);
        benchmark::DoNotOptimize(out->data());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_TervinPackSortedPlain);

// Goes from bytes back to plain values, whereas BM_TervinDecode stops at the MessagePackValue
// tree.
void BM_TervinUnpackPlain(benchmark::State& state)
{
    const auto& f = fixture();
    for (auto _ : state) {
        auto v = Tervin::unpack(f.bytes);
        benchmark::DoNotOptimize(v.has_value());
    }
    state.SetBytesProcessed(state.iterations() * f.bytes.size());
}
BENCHMARK(BM_TervinUnpackPlain);

}  // namespace

int main(int argc, char** argv)
{
    // Steady-state heap, as in a long-running client: freed memory stays with the process, so
    // neither codec pays for fresh pages (which are costly here) depending on the run order.
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
    // Initialize() removes the flags it knows from argc and argv, so it must run before the check
    // below. Whatever is left, such as a mistyped flag, ends the program with status 1 before
    // anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
