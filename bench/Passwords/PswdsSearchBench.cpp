// One keystroke in the password list's search field: the search, the tag filter and the
// grouping by registrable domain over the whole list, as the view model publishes them, with
// the decrypted user names of the sealed local cache searched while unlocked. Beside it the
// floor: a plain case-insensitive substring scan of the same titles, user names and hosts that
// only collects the matching positions. Both run the same eight keystrokes over 2,500, 5,000
// and 10,000 passwords, the time per iteration is that of all eight: typed on ("a", "ac", "acm",
// "acme", then "m", "ma", "mai", "mail"), where a keystroke that extends the search looks only
// at what the last one kept, and deleted back ("acme", "acm", "ac", "a", then "shop", "sho",
// "sh", "s"), where every keystroke searches the whole list.

#include "Packages/Tervin/Tervin.h"
#include "Passwords/PswdsVM.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"

#include "PswdBenchRows.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

const QStringList kTyped = {"a", "ac", "acm", "acme", "m", "ma", "mai", "mail"};
const QStringList kDeleted = {"acme", "acm", "ac", "a", "shop", "sho", "sh", "s"};

const QStringList& keystrokes(const benchmark::State& state)
{
    return state.range(1) == 0 ? kTyped : kDeleted;
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int which : {0, 1})
        for (int n : {2'500, 5'000, 10'000}) b->Args({n, which});
    b->ArgNames({"n", "deleting"})->Unit(benchmark::kMillisecond);
}

using Row = PswdBenchRow;

std::vector<Row> rows(int n)
{
    return pswdBenchRows(n);
}

// The view model with `n` listed passwords and the local cache holding their user names.
struct Rig {
    explicit Rig(int n) : data(rows(n))
    {
        unlock.adoptKeyForTests(QByteArray(32, '\x11'));
        cache = std::make_unique<LocalDecCache>(unlock, dir.path());
        drafts = std::make_unique<DraftMgr>(*cache, unlock);
        vm = std::make_unique<PswdsVM>(PswdsVMDeps{nullptr, nullptr, &unlock, cache.get(), drafts.get(), nullptr});
        std::vector<PlainMap> list;
        LocalDecTable table;
        for (size_t i = 0; i < data.size(); ++i) {
            const Row& r = data[i];
            list.push_back({{"id", r.id},
                            {"type", "password"},
                            {"status", "active"},
                            {"ver", 1},
                            {"ts_m", double(i % 977)},
                            {"data_plain", *Tervin::pack(PlainMap{{"title", r.title}, {"url", r.host}})},
                            {"_md_trust", "verified"}});
            table.insert(r.id, LocalDecCacheEntry{r.user, QStringLiteral("pw"), QString(), QStringLiteral("pswd"), 1,
                                                  std::nullopt, std::nullopt});
        }
        vm->applyIncrementalList(list, {}, true);
        cache->store().upsert(table);
        cache->rebuildSearchSnapshot();
    }
    std::vector<Row> data;
    QTemporaryDir dir;
    UnlockMgr unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<PswdsVM> vm;
};

Rig& rig(int n)
{
    static std::map<int, std::unique_ptr<Rig>> rigs;
    auto& r = rigs[n];
    if (!r) r = std::make_unique<Rig>(n);
    return *r;
}

void BM_SearchAndGroup(benchmark::State& state)
{
    Rig& r = rig(int(state.range(0)));
    const QStringList& typed = keystrokes(state);
    for (auto _ : state) {
        for (const QString& q : typed) {
            r.vm->applySearchQuery(q);
            benchmark::DoNotOptimize(r.vm->groupedPswds().size());
        }
    }
    r.vm->applySearchQuery("acme");
    state.counters["matches"] = double(r.vm->filteredPswds().size());
    state.counters["groups"] = double(r.vm->groupedPswds().size());
}
BENCHMARK(BM_SearchAndGroup)->Apply(sizes);

void BM_SubstringScanFloor(benchmark::State& state)
{
    const std::vector<Row>& data = rig(int(state.range(0))).data;
    const QStringList& typed = keystrokes(state);
    for (auto _ : state) {
        for (const QString& q : typed) {
            std::vector<int> hits;
            for (size_t i = 0; i < data.size(); ++i) {
                const Row& r = data[i];
                if (r.title.contains(q, Qt::CaseInsensitive) || r.user.contains(q, Qt::CaseInsensitive) ||
                    r.host.contains(q, Qt::CaseInsensitive))
                    hits.push_back(int(i));
            }
            benchmark::DoNotOptimize(hits.data());
        }
    }
}
BENCHMARK(BM_SubstringScanFloor)->Apply(sizes);

}  // namespace
