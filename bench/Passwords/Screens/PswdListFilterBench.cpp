// One keystroke in the passwords screen's search field, as far as the list column: the view
// model's search, tag filter and grouping by site over the whole list, the grouped list model
// rebuilt and the visible rows painted. Beside it the floor: a plain QListView over the same
// rows ("title user host" texts) behind a QSortFilterProxyModel with a case-insensitive
// substring filter, painted the same way. Both run the same eight keystrokes over 2,500 and
// 10,000 passwords; the time per iteration is that of all eight ("a", "ac", "acm", "acme",
// "m", "ma", "mai", "mail").

#include "Packages/Tervin/Tervin.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdGroupList.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tabs/DetailPanes.h"

#include "../../GuiBenchMain.h"
#include "../PswdBenchRows.h"
#include "../../PlainListFilter.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <map>
#include <memory>
#include <vector>

namespace {

const QStringList kKeystrokes = {"a", "ac", "acm", "acme", "m", "ma", "mai", "mail"};

void listSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {2'500, 10'000}) b->Arg(n);
    b->ArgNames({"n"})->Unit(benchmark::kMillisecond);
}

using ListRow = PswdBenchRow;

std::vector<ListRow> listRows(int n)
{
    return pswdBenchRows(n);
}

// The passwords view model with `n` listed passwords, the screen state and the list widget.
struct ScreenRig {
    explicit ScreenRig(int n) : data(listRows(n))
    {
        unlock.adoptKeyForTests(QByteArray(32, '\x11'));
        cache = std::make_unique<LocalDecCache>(unlock, dir.path());
        drafts = std::make_unique<DraftMgr>(*cache, unlock);
        vm = std::make_unique<PswdsVM>(PswdsVMDeps{nullptr, nullptr, &unlock, cache.get(), drafts.get(), nullptr});
        std::vector<PlainMap> list;
        for (size_t i = 0; i < data.size(); ++i) {
            const ListRow& r = data[i];
            list.push_back({{"id", r.id},
                            {"type", "password"},
                            {"status", "active"},
                            {"ver", 1},
                            {"ts_m", double(i % 977)},
                            {"data_plain", *Tervin::pack(PlainMap{{"title", r.title}, {"url", r.host}})},
                            {"_md_trust", "verified"}});
        }
        vm->applyIncrementalList(list, {}, true);
        panes = std::make_unique<DetailPanes>(&vm->lists());
        screen = std::make_unique<PswdsScreenVM>(*vm, *panes);
        view = std::make_unique<PswdGroupList>(*screen);
        view->resize(280, 700);
        view->show();
        QCoreApplication::processEvents();
    }
    std::vector<ListRow> data;
    QTemporaryDir dir;
    UnlockMgr unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<PswdsVM> vm;
    std::unique_ptr<DetailPanes> panes;
    std::unique_ptr<PswdsScreenVM> screen;
    std::unique_ptr<PswdGroupList> view;
};

ScreenRig& screenRig(int n)
{
    static std::map<int, std::unique_ptr<ScreenRig>> rigs;
    auto& r = rigs[n];
    if (!r) r = std::make_unique<ScreenRig>(n);
    return *r;
}

void BM_PswdsScreenListFilter(benchmark::State& state)
{
    ScreenRig& r = screenRig(int(state.range(0)));
    for (auto _ : state) {
        for (const QString& q : kKeystrokes) {
            r.vm->applySearchQuery(q);
            r.view->viewport()->repaint();
            benchmark::DoNotOptimize(r.view->model()->rowCount());
        }
    }
    r.vm->applySearchQuery("acme");
    state.counters["rows"] = double(r.view->model()->rowCount());
}
BENCHMARK(BM_PswdsScreenListFilter)->Apply(listSizes);

// The plain list: one text per password (title, user name and host), filtered by substring.
QStringList pswdPlainTexts(int n)
{
    QStringList texts;
    for (const ListRow& r : listRows(n)) texts << r.title + u' ' + r.user + u' ' + r.host;
    return texts;
}

struct PlainRig : PlainListFilterRig {
    explicit PlainRig(int n) : PlainListFilterRig(pswdPlainTexts(n)) {}
};

PlainRig& plainRig(int n)
{
    static std::map<int, std::unique_ptr<PlainRig>> rigs;
    auto& r = rigs[n];
    if (!r) r = std::make_unique<PlainRig>(n);
    return *r;
}

void BM_PlainListViewSubstringFilter(benchmark::State& state)
{
    runPlainListFilter(state, plainRig(int(state.range(0))), kKeystrokes, QStringLiteral("acme"));
}
BENCHMARK(BM_PlainListViewSubstringFilter)->Apply(listSizes);

}  // namespace

int main(int argc, char** argv)
{
    return runGuiBenchmarks(argc, argv);
}
