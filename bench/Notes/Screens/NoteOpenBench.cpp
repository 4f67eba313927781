// Opening a 5,000-line note whose body is in the local cache, up to the first paint of its
// reading view: the cache entry read, the note's detail view built (header, tag chips, footer
// and the Markdown body rendered into its text document), shown at a detail pane's size and its
// body painted once. Beside it the floor: cmark-gfm parsing the same text (tables,
// strikethrough and task lists on) and rendering it to HTML. The goal is at most 3x the floor.
// NoteOpen5000/body_paint is the body alone (the reading view's own widget, without the header
// and footer around it), to show where the time goes. NoteOpen5000/body_whole goes on from the
// first paint until the rest of the note is rendered and built, step by step from the event loop:
// the work the first paint leaves for later.

#include "NoteBenchRigs.h"

#include "Notes/Markdown/CmarkGfmFloor.h"
#include "Notes/Markdown/MdBenchNote.h"
#include "Notes/Markdown/SearchableTextView.h"
#include "Notes/Markdown/SelectableMdTextView.h"
#include "Notes/Screens/NoteDetailView.h"
#include "Records/ItemRecords.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tabs/DetailTabContentV.h"
#include "Tabs/DetailTabType.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sodium.h>


#include <cstdlib>
#include <memory>

namespace {

const QString kOpenNoteId = QStringLiteral("note-5000");

// An unlocked local cache holding the note's body, loaded as it is once the vault is open.
struct OpenRig {
    OpenRig()
    {
        QByteArray key(32, '\0');
        randombytes_buf(key.data(), size_t(key.size()));
        unlock.adoptKeyForTests(key);
        cache = std::make_unique<LocalDecCache>(unlock, dir.path());
        LocalDecCacheEntry e;
        e.t = QStringLiteral("note");
        e.n = mdbench::note5000();
        e.v = 3;
        e.fk = QByteArray(32, '\x21');
        e.nd = QByteArray(24, '\x22');
        LocalDecTable t;
        t.insert(kOpenNoteId, e);
        cache->store().upsert(t);
        item.id = kOpenNoteId;
        item.title = QStringLiteral("Long note");
        item.version = 3;
        item.tags = {QStringLiteral("t1")};
    }
    NoteData noteData()
    {
        const std::optional<LocalDecCacheEntry> e = cache->store().entry(kOpenNoteId);
        NoteData d;
        d.item = item;
        d.content = e ? e->n : QString();
        return d;
    }
    QTemporaryDir dir;
    UnlockMgr unlock;
    std::unique_ptr<LocalDecCache> cache;
    NoteItem item;
};

OpenRig& openRig()
{
    static std::unique_ptr<OpenRig> r;
    if (!r) {
        r = std::make_unique<OpenRig>();
        noteBenchRigReleases().push_back([] { r.reset(); });
    }
    return *r;
}

void BM_NoteOpenDetailFirstPaint(benchmark::State& state)
{
    OpenRig& r = openRig();
    for (auto _ : state) {
        DetailContentContext ctx(DetailTabType::note(r.noteData()));
        ctx.detailTabId = QStringLiteral("note_") + kOpenNoteId;
        ctx.onEdit = [] {};
        ctx.onDelete = [] {};
        auto view = std::make_unique<NoteDetailView>(ctx);
        view->resize(720, 900);
        view->show();
        QWidget* body = view->body()->markdownView()->viewport();
        body->repaint();
        benchmark::DoNotOptimize(view->body()->markdownView()->document()->blockCount());
        view.reset();
        // Deferred deletions and queued reports of the closed view go before the next open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * mdbench::note5000().toUtf8().size());
}
BENCHMARK(BM_NoteOpenDetailFirstPaint)->Name("NoteOpen5000/detail_first_paint")->Unit(benchmark::kMillisecond);

// The body alone, opened and painted once; with `whole`, until the rest of the note is built too.
void runNoteOpenBody(benchmark::State& state, bool whole)
{
    OpenRig& r = openRig();
    for (auto _ : state) {
        auto view = std::make_unique<SearchableTextView>();
        view->resize(720, 760);
        view->show();
        SearchableTextViewProps props;
        props.text = r.noteData().content;
        props.tabId = QStringLiteral("note_") + kOpenNoteId;
        view->update(props);
        view->markdownView()->viewport()->repaint();
        while (whole && view->markdownView()->isBuildPending()) QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->markdownView()->document()->blockCount());
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * mdbench::note5000().toUtf8().size());
}

void BM_NoteOpenBodyPaint(benchmark::State& state)
{
    runNoteOpenBody(state, false);
}
BENCHMARK(BM_NoteOpenBodyPaint)->Name("NoteOpen5000/body_paint")->Unit(benchmark::kMillisecond);

void BM_NoteOpenBodyWhole(benchmark::State& state)
{
    runNoteOpenBody(state, true);
}
BENCHMARK(BM_NoteOpenBodyWhole)->Name("NoteOpen5000/body_whole")->Unit(benchmark::kMillisecond);

void BM_NoteOpenCmarkGfmHtml(benchmark::State& state)
{
    OpenRig& r = openRig();
    for (auto _ : state) {
        const QByteArray utf8 = r.noteData().content.toUtf8();
        cmarkGfmRenderHtml(utf8);
    }
    state.SetBytesProcessed(state.iterations() * mdbench::note5000().toUtf8().size());
}
BENCHMARK(BM_NoteOpenCmarkGfmHtml)->Name("NoteOpen5000/cmark_gfm_html")->Unit(benchmark::kMillisecond);

}  // namespace
