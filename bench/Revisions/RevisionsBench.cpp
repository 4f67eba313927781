// Merges and patches side by side with libgit2's three-way file merge and unified diff, in the
// same process on the same inputs: library call against library call. libgit2 reads UTF-8 bytes,
// its natural input, prepared once; the engine reads the QStrings that the client holds.
//
//   bench_revisions --benchmark_min_time=1
//
// Compare Merge999/ours with Merge999/libgit2 and Patch20k/ours with Patch20k/libgit2.

#include "Revisions/LineDiff.h"
#include "Revisions/ThreeWayMerge.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>
#include <git2.h>

#include <random>

namespace {

// Builds note texts from seeded random generators, derives edited copies, and times merging,
// diffing and patch application on them, with libgit2 beside the engine for the first two. Inputs
// are function-local statics shared by the benchmarks that name them, so both libraries get the
// same text. Where results are compared, that happens before the timed loop, and a mismatch skips
// the benchmark instead of reporting a time.
QString noteLine(std::mt19937& rng, int n)
{
    static const char* words[] = {"budget", "meeting", "travel", "password", "notes", "review", "draft",
                                  "server", "backup", "invoice", "family", "garden", "recipe", "call"};
    QString line = QStringLiteral("%1. ").arg(n);
    const int count = 3 + int(rng() % 9);
    for (int i = 0; i < count; ++i) {
        line += QString::fromLatin1(words[rng() % std::size(words)]);
        line += u' ';
    }
    return line.trimmed();
}

QStringList noteLines(std::mt19937& rng, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i) lines.append(rng() % 9 == 0 ? QString() : noteLine(rng, i));
    return lines;
}

// One replacement, deletion or insertion at every `every` lines starting at `from`.
QStringList scatterEdits(std::mt19937& rng, QStringList lines, int from, int every)
{
    // Works from the bottom up, so that a removal or insertion never shifts a position still to be
    // edited. With 999 lines, from 5 and every 25, the first position is 998 / 25 * 25 + 5 = 980
    // and the last is 5. The start can lie past the end of the list; the check below skips it
    // then, and also spares the final line.
    for (int at = (int(lines.size()) - 1) / every * every + from; at >= from; at -= every) {
        if (at >= lines.size() - 1) continue;
        switch (rng() % 3) {
        case 0: lines[at] = QStringLiteral("edited ") + noteLine(rng, at); break;
        case 1: lines.removeAt(at); break;
        default: lines.insert(at, QStringLiteral("added ") + noteLine(rng, at)); break;
        }
    }
    return lines;
}

// libgit2 is initialised once for the whole run.
struct GitLibrary {
    GitLibrary() { git_libgit2_init(); }
    ~GitLibrary() { git_libgit2_shutdown(); }
};
// Constructed before main() and destroyed after it, so it spans the libgit2 calls of all the
// benchmarks.
const GitLibrary g_git;

// Borrows the bytes without copying them, so the array must outlive the merge call that uses the
// input.
git_merge_file_input fileInput(const QByteArray& bytes)
{
    git_merge_file_input in = GIT_MERGE_FILE_INPUT_INIT;
    in.ptr = bytes.constData();
    in.size = size_t(bytes.size());
    return in;
}

// libgit2's merge of the UTF-8 texts: (merged text, clean?).
std::pair<QString, bool> gitMerge(const QByteArray& base, const QByteArray& local, const QByteArray& remote)
{
    const git_merge_file_input b = fileInput(base), l = fileInput(local), r = fileInput(remote);
    git_merge_file_result result{};
    // A failed call comes back as an empty, unclean merge, which mergeGit() treats like a
    // conflict.
    if (git_merge_file(&result, &b, &l, &r, nullptr) != 0) return {QString(), false};
    std::pair<QString, bool> out{QString::fromUtf8(result.ptr, qsizetype(result.len)), result.automergeable != 0};
    git_merge_file_result_free(&result);
    return out;
}

struct MergeInput {
    QString base, local, remote;
};

// A note of `lines` lines; each side edits every 25th line, the two sides 12 lines apart.
MergeInput mergeInput(int lines)
{
    std::mt19937 rng(42);
    const QStringList base = noteLines(rng, lines);
    // A braced list is evaluated left to right, so the generator serves the local side before the
    // remote one and the texts are the same on every run.
    return {base.join(u'\n') + u'\n', scatterEdits(rng, base, 5, 25).join(u'\n') + u'\n',
            scatterEdits(rng, base, 17, 25).join(u'\n') + u'\n'};
}

struct PatchInput {
    QString oldText, newText;
};

PatchInput patchInput(int lines, int every)
{
    std::mt19937 rng(7);
    const QStringList old = noteLines(rng, lines);
    return {old.join(u'\n') + u'\n', scatterEdits(rng, old, 3, every).join(u'\n') + u'\n'};
}

// The old text has a full stop after each line number and the new one a colon; the words contain
// neither, so no non-blank line of one text can match a line of the other.
PatchInput allChanged(int lines)
{
    std::mt19937 rng(8);
    return {noteLines(rng, lines).join(u'\n'), noteLines(rng, lines).join(u'\n').replace(u'.', u':')};
}

void mergeOurs(benchmark::State& state, const MergeInput& in)
{
    for (auto _ : state) {
        auto result = ThreeWayMerge::merge(in.base, in.local, in.remote);
        benchmark::DoNotOptimize(result);
    }
}

void mergeGit(benchmark::State& state, const MergeInput& in)
{
    const QByteArray base = in.base.toUtf8(), local = in.local.toUtf8(), remote = in.remote.toUtf8();
    const auto [merged, clean] = gitMerge(base, local, remote);
    const auto ours = ThreeWayMerge::merge(in.base, in.local, in.remote);
    // A libgit2 conflict has to be an engine conflict too. The reverse is allowed: if the engine
    // gives a conflict or no result where libgit2 merges cleanly, the text comparison is passed
    // over and the timing goes ahead.
    if (!clean && !(ours && ours->conflict)) {
        state.SkipWithError("libgit2 reported a conflict that the engine did not");
        return;
    }
    if (ours && !ours->conflict && merged != ours->text) {
        state.SkipWithError("libgit2 and the engine disagree");
        return;
    }
    for (auto _ : state) {
        const git_merge_file_input b = fileInput(base), l = fileInput(local), r = fileInput(remote);
        git_merge_file_result result{};
        benchmark::DoNotOptimize(git_merge_file(&result, &b, &l, &r, nullptr));
        git_merge_file_result_free(&result);
    }
}

void patchOurs(benchmark::State& state, const PatchInput& in)
{
    for (auto _ : state) {
        auto patch = LineDiff::makePatch(in.oldText, in.newText);
        benchmark::DoNotOptimize(patch);
    }
    // Built once more after the timed loop, so counting adds nothing to the time; a patch with 3
    // newlines counts as 4 lines.
    state.counters["patch_lines"] = double(LineDiff::makePatch(in.oldText, in.newText)->count(u'\n') + 1);
}

void patchGit(benchmark::State& state, const PatchInput& in)
{
    const QByteArray oldBytes = in.oldText.toUtf8(), newBytes = in.newText.toUtf8();
    for (auto _ : state) {
        git_patch* patch = nullptr;
        git_buf text = GIT_BUF_INIT;
        // The patch can keep pointing into both byte arrays, so they have to stay alive until it
        // is freed.
        git_patch_from_buffers(&patch, oldBytes.constData(), size_t(oldBytes.size()), "old", newBytes.constData(),
                               size_t(newBytes.size()), "new", nullptr);
        git_patch_to_buf(&text, patch);
        benchmark::DoNotOptimize(text.ptr);
        git_buf_dispose(&text);
        git_patch_free(patch);
    }
}

void applyOurs(benchmark::State& state, const PatchInput& in)
{
    const QString patch = *LineDiff::makePatch(in.oldText, in.newText);
    if (LineDiff::applyPatch(patch, in.oldText) != in.newText) {
        state.SkipWithError("patch does not reproduce the new text");
        return;
    }
    for (auto _ : state) {
        auto applied = LineDiff::applyPatch(patch, in.oldText);
        benchmark::DoNotOptimize(applied);
    }
}

// BENCHMARK_CAPTURE places its arguments inside the benchmark's body, so the input is built by the
// first benchmark that needs it, ahead of the timed loop.
const MergeInput& merge999()
{
    static const MergeInput in = mergeInput(999);
    return in;
}
const MergeInput& merge5000()
{
    static const MergeInput in = mergeInput(5000);
    return in;
}
const PatchInput& patch20k()
{
    static const PatchInput in = patchInput(20'000, 100);
    return in;
}
const PatchInput& patch20kDense()
{
    static const PatchInput in = patchInput(20'000, 12);
    return in;
}
const PatchInput& patch20kAll()
{
    static const PatchInput in = allChanged(20'000);
    return in;
}

}  // namespace

BENCHMARK_CAPTURE(mergeOurs, Merge999 / ours, merge999())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(mergeGit, Merge999 / libgit2, merge999())->Unit(benchmark::kMicrosecond);
// Past the line table's bound both sides become whole-text edits: cheap, and a conflict.
BENCHMARK_CAPTURE(mergeOurs, Merge5000 / ours, merge5000())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(mergeGit, Merge5000 / libgit2, merge5000())->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(patchOurs, Patch20k / ours, patch20k())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(patchGit, Patch20k / libgit2, patch20k())->Unit(benchmark::kMicrosecond);
// The edits start at index 3 and recur every 12 lines up to 19,992 + 3 = 19,995, which makes 1,667
// of them against 200 in patch20k().
BENCHMARK_CAPTURE(patchOurs, Patch20kDense / ours, patch20kDense())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(patchGit, Patch20kDense / libgit2, patch20kDense())->Unit(benchmark::kMicrosecond);
// Every line differs: the search stops at its bound and one hunk replaces the body.
BENCHMARK_CAPTURE(patchOurs, Patch20kAllChanged / ours, patch20kAll())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(patchGit, Patch20kAllChanged / libgit2, patch20kAll())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(applyOurs, Apply20k / ours, patch20k())->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
