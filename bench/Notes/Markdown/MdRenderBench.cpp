// Rendering a 5,000-line note: to styled runs, and on to the text document the reading view
// shows, side by side with cmark-gfm rendering the same text to HTML (tables and strikethrough
// on) as the speed reference. Compare Render5000/runs and Render5000/document with
// Render5000/cmark_gfm_html; the goal is at most 3x.
//
//   bench_notes_markdown --benchmark_min_time=1

#include "Notes/Markdown/MdDocument.h"
#include "Notes/Markdown/MdRender.h"

#include "CmarkGfmFloor.h"
#include "MdBenchNote.h"

#include <QApplication>
#include <QByteArray>
#include <QTextDocument>

#include <benchmark/benchmark.h>


#include <cstdlib>

namespace {

const QString& note()
{
    return mdbench::note5000();
}

void runs(benchmark::State& state)
{
    for (auto _ : state) {
        MdRenderResult r = renderMarkdown(note(), false);
        benchmark::DoNotOptimize(r.text.length());
    }
    state.SetBytesProcessed(state.iterations() * note().toUtf8().size());
}

void document(benchmark::State& state)
{
    QTextDocument doc;
    for (auto _ : state) {
        MdRenderResult r = renderMarkdown(note(), false);
        mdBuildDocument(doc, r.text, false);
        benchmark::DoNotOptimize(doc.characterCount());
    }
    state.SetBytesProcessed(state.iterations() * note().toUtf8().size());
}

void cmarkGfmHtml(benchmark::State& state)
{
    const QByteArray utf8 = note().toUtf8();
    for (auto _ : state) {
        cmarkGfmRenderHtml(utf8);
    }
    state.SetBytesProcessed(state.iterations() * utf8.size());
}

// A hostile shared note must not freeze the reading view: 20,000 hidden texts, one a line, and
// 20,000 search matches in one line of styled words. "runs" and "search_marks" time the
// renderer's part; "document" adds what the reading view does with it.
const QString& manySecretsNote()
{
    static const QString text = [] {
        QStringList lines;
        for (int i = 0; i < 20000; ++i) lines.append(QStringLiteral("key %1: [hide]secret-%1[/hide]").arg(i));
        return lines.join(u'\n');
    }();
    return text;
}

const QString& manyMatchesNote()
{
    static const QString text = QStringLiteral("ab *cd* ").repeated(20000);
    return text;
}

void manySecrets(benchmark::State& state)
{
    for (auto _ : state) {
        MdRenderResult r = renderMarkdown(manySecretsNote(), false);
        benchmark::DoNotOptimize(r.secrets.size());
    }
}

void manySecretsDocument(benchmark::State& state)
{
    QTextDocument doc;
    for (auto _ : state) {
        MdRenderResult r = renderMarkdown(manySecretsNote(), false);
        mdBuildDocument(doc, r.text, false);
        benchmark::DoNotOptimize(doc.characterCount());
    }
}

void manyMatches(benchmark::State& state)
{
    const MdRenderResult r = renderMarkdown(manyMatchesNote(), false);
    size_t matches = 0;
    for (auto _ : state) {
        MdStyledText marked = r.text;
        matches = markSearchMatches(marked, r.secrets, QStringLiteral("ab"), 0, std::nullopt, false).size();
        benchmark::DoNotOptimize(matches);
    }
    state.counters["matches"] = double(matches);
    state.counters["runs"] = double(r.text.runs().size());
}

void manyMatchesDocument(benchmark::State& state)
{
    QTextDocument doc;
    for (auto _ : state) {
        MdRenderResult r = renderMarkdown(manyMatchesNote(), false);
        markSearchMatches(r.text, r.secrets, QStringLiteral("ab"), 0, std::nullopt, false);
        mdBuildDocument(doc, r.text, false);
        benchmark::DoNotOptimize(doc.characterCount());
    }
}

}  // namespace

BENCHMARK(manySecrets)->Name("Secrets20000/runs")->Unit(benchmark::kMillisecond);
BENCHMARK(manySecretsDocument)->Name("Secrets20000/document")->Unit(benchmark::kMillisecond);
BENCHMARK(manyMatches)->Name("Matches20000/search_marks")->Unit(benchmark::kMillisecond);
BENCHMARK(manyMatchesDocument)->Name("Matches20000/document")->Unit(benchmark::kMillisecond);
BENCHMARK(runs)->Name("Render5000/runs")->Unit(benchmark::kMillisecond);
BENCHMARK(document)->Name("Render5000/document")->Unit(benchmark::kMillisecond);
BENCHMARK(cmarkGfmHtml)->Name("Render5000/cmark_gfm_html")->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Fonts are measured for tables and laid out in the document: a GUI application is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
