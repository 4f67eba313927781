// Light decryption of a 10,000-record list (own records, metadata under the Account Key, as a
// vault lists them after sealing), against the floor: crypto_secretbox_open_easy alone over the
// same ciphertexts.

#include "BenchSupport.h"

#include "Packages/Tervin/Tervin.h"
#include "Records/LightEnc.h"
#include "Records/TrustGate.h"

#include <QCoreApplication>
#include <QUuid>

#include <benchmark/benchmark.h>

using namespace recordsbench;

namespace {

constexpr int kRecords = 10'000;

// A note's list metadata: a title of 12 to 60 characters, up to three tags, sometimes a sheet.
QByteArray metadata(int i)
{
    static const char* words[] = {"Groceries", "Budget", "Trip", "Notes", "Ideas", "Meeting", "Recipe", "Journal"};
    QString title;
    // One to six words: i = 7 gives two, words[7] and words[0], so "Journal Groceries" once the
    // trailing space is trimmed.
    for (int w = 0; w <= i % 6; ++w) title += QString::fromLatin1(words[(i + w) % 8]) + u' ';
    PlainArray tags;
    for (int t = 0; t < i % 4; ++t) tags.emplace_back(QUuid::createUuid().toString(QUuid::WithoutBraces).left(8));
    PlainMap m{{QStringLiteral("title"), title.trimmed()}, {QStringLiteral("tags"), tags}};
    if (i % 5 == 0) m[QStringLiteral("subType")] = QStringLiteral("sheet");
    return *Tervin::pack(m);
}

// Builds the records once for both benchmarks. Each sealed blob goes into its row and into
// ciphertexts, so the two sides open identical bytes, and each id also goes into the owned set
// that the trust gate is given.
struct ListFixture {
    ListFixture()
    {
        for (int i = 0; i < kRecords; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            const QByteArray sealed = sealBox(metadata(i), device.accountKey);
            ciphertexts.push_back(sealed);
            owned.insert(id);
            rows.push_back({{QStringLiteral("id"), id},
                            {QStringLiteral("file_id"), id},
                            {QStringLiteral("type"), QStringLiteral("note")},
                            {QStringLiteral("status"), QStringLiteral("active")},
                            {QStringLiteral("ver"), qint64(1 + i % 40)},
                            {QStringLiteral("flags"), PlainArray{QStringLiteral("encv2"), QStringLiteral("ak")}},
                            {QStringLiteral("ts_a"), 1'700'000'000.0 + i},
                            {QStringLiteral("ts_m"), 1'700'100'000.0 + i},
                            {QStringLiteral("data_plain"), sealed},
                            {QStringLiteral("data_filekey"), randomBytes(150)}});
        }
        // The steady state: sealed, every record already proven owned.
        TrustGate& gate = TrustGate::shared();
        // The gate is shared by the whole process, so its earlier contents and store are dropped
        // before the pinned mode and the prepared state go in.
        gate.unload();
        gate.store.reset();
        gate.mode = TrustGate::Mode::pinned;
        TrustState s;
        s.sealedSince = 1;
        s.ownedVerifiedIds = owned;
        // Computed from the same owned set, so the size estimate agrees with the ids in the state.
        s.estimatedBytes = TrustState::estimateBytes({}, {}, owned);
        gate.state = s;
    }
    // Declared first so that the pairing and its account key exist before the constructor body
    // seals with them.
    PairedDevice device;
    PlainRows rows;
    std::vector<QByteArray> ciphertexts;
    OwnedSet owned;
};

ListFixture& fixture()
{
    // Built on the first call, from inside a benchmark, so sodium_init has already run in main and
    // the setup stays outside the timed loops.
    static ListFixture f;
    return f;
}

void lightDecryptList(benchmark::State& state)
{
    ListFixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        PlainRows copy = f.rows;  // the list as the server client hands it over
        state.ResumeTiming();
        // The rows are moved in and used up, which is why each iteration starts from a fresh copy
        // of the fixture's list.
        LightEnc::ListResult r = LightEnc::decryptList(std::move(copy), SourceKind::fullList);
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        r = {};  // freeing the rewritten list is not part of the decryption
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}

void rawSecretboxOpen(benchmark::State& state)
{
    ListFixture& f = fixture();
    // One buffer reused for every record. It must hold the longest plaintext, and metadata() stays
    // far below 4096 bytes with at most six title words and three tags of eight characters.
    std::vector<unsigned char> out(4096);
    const auto* key = reinterpret_cast<const unsigned char*>(f.device.accountKey.constData());
    for (auto _ : state) {
        for (const QByteArray& c : f.ciphertexts) {
            const auto* b = reinterpret_cast<const unsigned char*>(c.constData());
            // The nonce is the first 24 bytes and the rest is tag plus ciphertext, as sealBox lays
            // them out, so the length passed leaves the nonce out.
            const int rc = crypto_secretbox_open_easy(out.data(), b + 24, quint64(c.size() - 24), b, key);
            benchmark::DoNotOptimize(rc);
        }
        benchmark::ClobberMemory();
    }
    // Counts records rather than bytes, as lightDecryptList does, so the two rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * kRecords);
}

}  // namespace

BENCHMARK(lightDecryptList)->Name("LightDecrypt/10000 records/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(rawSecretboxOpen)->Name("LightDecrypt/10000 records/raw secretbox open")->Unit(benchmark::kMillisecond);

