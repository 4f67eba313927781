// One keystroke in the notes screen's search field, as far as the list: the view model's search
// (titles, and the cached bodies when there are any), tag filter and order by change over the
// whole list, the painted list's model reset and its visible rows painted. Beside it the floor:
// a plain QListView over the same titles behind a QSortFilterProxyModel with a case-insensitive
// substring filter, painted the same way. Both run the same eight keystrokes over 2,500 and
// 10,000 notes; the time per iteration is that of all eight ("m", "me", "mee", "meet", "b",
// "bu", "bud", "budg"). The goal is at most 2x the floor.
// NotesScreenListFilterWithBodies is the same search with every body in the local cache, as
// after the vault's notes were opened once, for reference.

#include "NoteBenchRigs.h"
#include "PlainListFilter.h"

#include "Notes/NotesVM.h"
#include "Notes/Screens/NotesList.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Packages/Tervin/Tervin.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tabs/DetailPanes.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

const QStringList kNoteKeystrokes = {"m", "me", "mee", "meet", "b", "bu", "bud", "budg"};

void noteListSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {2'500, 10'000}) b->Arg(n);
    b->ArgNames({"n"})->Unit(benchmark::kMillisecond);
}

struct NoteListRow {
    QString id, title, body;
};

std::vector<NoteListRow> noteListRows(int n)
{
    static const QStringList words = {"Meeting", "Budget", "Travel", "Recipe", "Garden", "Server", "Backup", "Family",
                                      "Invoice", "Review", "Passport", "Insurance"};
    std::vector<NoteListRow> out;
    out.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        NoteListRow r;
        r.id = QStringLiteral("note-%1").arg(i);
        r.title = words[i % words.size()] + u' ' + words[(i / 12) % words.size()].toLower() + QStringLiteral(" notes %1").arg(i / 7);
        r.body = QStringLiteral("# %1\n\n").arg(r.title) + QStringLiteral("Some words of the body about plans. ").repeated(30);
        out.push_back(r);
    }
    return out;
}

// The notes view model with `n` listed notes, the screen state and the painted list.
struct NotesScreenRig {
    NotesScreenRig(int n, bool bodies) : data(noteListRows(n))
    {
        unlock.adoptKeyForTests(QByteArray(32, '\x11'));
        cache = std::make_unique<LocalDecCache>(unlock, dir.path());
        drafts = std::make_unique<DraftMgr>(*cache, unlock);
        vm = std::make_unique<NotesVM>(NotesVMDeps{nullptr, nullptr, &unlock, cache.get(), drafts.get(), nullptr});
        std::vector<PlainMap> list;
        LocalDecTable table;
        for (size_t i = 0; i < data.size(); ++i) {
            const NoteListRow& r = data[i];
            list.push_back({{"id", r.id},
                            {"type", "note"},
                            {"status", "active"},
                            {"ver", 1},
                            {"ts_m", double(i % 977)},
                            {"data_plain", *Tervin::pack(PlainMap{{"title", r.title}})},
                            {"_md_trust", "verified"}});
            if (bodies) {
                LocalDecCacheEntry e;
                e.t = QStringLiteral("note");
                e.n = r.body;
                e.v = 1;
                table.insert(r.id, e);
            }
        }
        if (bodies) cache->store().upsert(table);
        cache->rebuildSearchSnapshot();
        vm->applyIncrementalList(list, {}, true);
        panes = std::make_unique<DetailPanes>(&vm->lists());
        screen = std::make_unique<NotesScreenVM>(*vm, *panes);
        view = std::make_unique<NotesList>(*screen);
        view->resize(280, 700);
        view->show();
        QCoreApplication::processEvents();
    }
    std::vector<NoteListRow> data;
    QTemporaryDir dir;
    UnlockMgr unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<NotesVM> vm;
    std::unique_ptr<DetailPanes> panes;
    std::unique_ptr<NotesScreenVM> screen;
    std::unique_ptr<NotesList> view;
};

NotesScreenRig& notesScreenRig(int n, bool bodies)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<NotesScreenRig>> rigs;
    if (rigs.empty()) noteBenchRigReleases().push_back([] { rigs.clear(); });
    auto& r = rigs[{n, bodies}];
    if (!r) r = std::make_unique<NotesScreenRig>(n, bodies);
    return *r;
}

void runNotesScreenFilter(benchmark::State& state, bool bodies)
{
    NotesScreenRig& r = notesScreenRig(int(state.range(0)), bodies);
    for (auto _ : state) {
        for (const QString& q : kNoteKeystrokes) {
            r.vm->applySearchQuery(q);
            r.view->viewport()->repaint();
            benchmark::DoNotOptimize(r.view->model()->rowCount());
        }
    }
    r.vm->applySearchQuery("meet");
    state.counters["rows"] = double(r.view->model()->rowCount());
}

void BM_NotesScreenListFilter(benchmark::State& state)
{
    runNotesScreenFilter(state, false);
}
BENCHMARK(BM_NotesScreenListFilter)->Apply(noteListSizes);

void BM_NotesScreenListFilterWithBodies(benchmark::State& state)
{
    runNotesScreenFilter(state, true);
}
BENCHMARK(BM_NotesScreenListFilterWithBodies)->Apply(noteListSizes);

// The plain list: one title per note, filtered by substring.
QStringList notePlainTitles(int n)
{
    QStringList titles;
    for (const NoteListRow& r : noteListRows(n)) titles << r.title;
    return titles;
}

struct PlainNotesRig : PlainListFilterRig {
    explicit PlainNotesRig(int n) : PlainListFilterRig(notePlainTitles(n)) {}
};

PlainNotesRig& plainNotesRig(int n)
{
    static std::map<int, std::unique_ptr<PlainNotesRig>> rigs;
    if (rigs.empty()) noteBenchRigReleases().push_back([] { rigs.clear(); });
    auto& r = rigs[n];
    if (!r) r = std::make_unique<PlainNotesRig>(n);
    return *r;
}

void BM_PlainNotesListViewSubstringFilter(benchmark::State& state)
{
    runPlainListFilter(state, plainNotesRig(int(state.range(0))), kNoteKeystrokes, QStringLiteral("meet"));
}
BENCHMARK(BM_PlainNotesListViewSubstringFilter)->Apply(noteListSizes);

}  // namespace
