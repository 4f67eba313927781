// Merges and patches side by side with `git merge-file` and `diff -u` on the same inputs, in one
// run. The tools run as processes on temporary files, as a caller without the engine would run
// them, so their times include starting a process; `spawn /bin/true` shows that share alone.
// The counter child_cpu_us is the CPU time the tool's process used per run; compare it with the
// CPU column of our rows when the machine is busy and wall times mostly measure waiting.
//
//   bench_revisions --benchmark_min_time=1
//
// Compare Merge999/ours with Merge999/git and Patch20k/ours with Patch20k/diff.

#include "Revisions/LineDiff.h"
#include "Revisions/ThreeWayMerge.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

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

// CPU time (user and system) of the processes that `run` waited for, in microseconds. On a
// loaded machine the wall time of a process is mostly waiting for a core; this is its work.
double g_childCpuMicros = 0;

// Runs a program with standard output into a file and waits for it; gives its exit status.
int run(const std::vector<std::string>& args, const std::string& outPath)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    g_childCpuMicros += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                        double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Files {
    QTemporaryDir dir;
    std::string path(const char* name) const { return dir.filePath(QString::fromLatin1(name)).toStdString(); }
    void write(const char* name, const QString& text) const
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        if (file.open(QIODevice::WriteOnly)) file.write(text.toUtf8());
    }
    QString read(const char* name) const
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

struct MergeInput {
    QString base, local, remote;
};

// A note of `lines` lines; each side edits every 25th line, the two sides 12 lines apart.
MergeInput mergeInput(int lines)
{
    std::mt19937 rng(42);
    const QStringList base = noteLines(rng, lines);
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
    Files files;
    files.write("base", in.base);
    files.write("local", in.local);
    files.write("remote", in.remote);
    const std::vector<std::string> args = {"git", "merge-file", "-p", files.path("local"), files.path("base"),
                                           files.path("remote")};
    const int status = run(args, files.path("out"));
    const auto ours = ThreeWayMerge::merge(in.base, in.local, in.remote);
    if (status != 0 && !(ours && ours->conflict)) {
        state.SkipWithError("git merge-file reported a conflict that the engine did not");
        return;
    }
    if (!ours->conflict && files.read("out") != ours->text) {
        state.SkipWithError("git merge-file and the engine disagree");
        return;
    }
    g_childCpuMicros = 0;
    for (auto _ : state) benchmark::DoNotOptimize(run(args, files.path("out")));
    state.counters["child_cpu_us"] = g_childCpuMicros / double(state.iterations());
}

void patchOurs(benchmark::State& state, const PatchInput& in)
{
    for (auto _ : state) {
        auto patch = LineDiff::makePatch(in.oldText, in.newText);
        benchmark::DoNotOptimize(patch);
    }
    state.counters["patch_lines"] = double(LineDiff::makePatch(in.oldText, in.newText)->count(u'\n') + 1);
}

void patchDiff(benchmark::State& state, const PatchInput& in)
{
    Files files;
    files.write("old", in.oldText);
    files.write("new", in.newText);
    const std::vector<std::string> args = {"diff", "-u", files.path("old"), files.path("new")};
    g_childCpuMicros = 0;
    for (auto _ : state) benchmark::DoNotOptimize(run(args, files.path("out")));
    state.counters["child_cpu_us"] = g_childCpuMicros / double(state.iterations());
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

void spawnTrue(benchmark::State& state)
{
    Files files;
    const std::vector<std::string> args = {"/bin/true"};
    g_childCpuMicros = 0;
    for (auto _ : state) benchmark::DoNotOptimize(run(args, files.path("out")));
    state.counters["child_cpu_us"] = g_childCpuMicros / double(state.iterations());
}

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
BENCHMARK_CAPTURE(mergeGit, Merge999 / git, merge999())->Unit(benchmark::kMicrosecond);
// Past the line table's bound both sides become whole-text edits: cheap, and a conflict.
BENCHMARK_CAPTURE(mergeOurs, Merge5000 / ours, merge5000())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(mergeGit, Merge5000 / git, merge5000())->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(patchOurs, Patch20k / ours, patch20k())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(patchDiff, Patch20k / diff, patch20k())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(patchOurs, Patch20kDense / ours, patch20kDense())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(patchDiff, Patch20kDense / diff, patch20kDense())->Unit(benchmark::kMicrosecond);
// Every line differs: the search stops at its bound and one hunk replaces the body.
BENCHMARK_CAPTURE(patchOurs, Patch20kAllChanged / ours, patch20kAll())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(patchDiff, Patch20kAllChanged / diff, patch20kAll())->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(applyOurs, Apply20k / ours, patch20k())->Unit(benchmark::kMicrosecond);

BENCHMARK(spawnTrue)->Name("spawn /bin/true")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
