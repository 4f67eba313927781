#pragma once

// Line tools around one text format, a reduced unified diff: the patch that a save sends
// instead of the whole body and that the server keeps as a record's revision chain.
//
// Patch text: hunks joined with U+000A, no file headers, no line feed after the last line.
// Each hunk is a header "@@ -oldStart,oldCount +newStart,newCount @@" (starts are the number of
// lines before the hunk plus one, also for an empty range) followed by body lines: "-" and a
// deleted line, "+" and an inserted line, or a space and a context line.
//
// Patches compare lines by their exact Unicode scalars: the server replays them byte for byte,
// so a line whose only change is its normalisation must still travel.

#include "Revisions/Diff.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace LineDiff {

struct Op {
    enum class Kind { equal, delete_, insert };
    Kind kind = Kind::equal;
    QString line;  // the old line for `equal`
    bool operator==(const Op&) const = default;
};

// One parsed hunk. Exposed for the fuzz target and tests; callers use applyPatch.
struct Hunk {
    qint64 oldStart = 0;
    qint64 oldCount = 0;
    qint64 newStart = 0;
    qint64 newCount = 0;
    QList<Op> ops;  // body lines without their first character
};

// Past this many deleted plus inserted lines the edit search stops and the patch replaces the
// whole body, so time and memory stay linear in the text however different the two versions
// are (the search keeps about half the square of this many integers).
inline constexpr int kMaxEditDistance = 2000;

// The patch from `oldText` to `newText`, or nothing when no line differs.
std::optional<QString> makePatch(const QString& oldText, const QString& newText);

// `base` with the patch applied (old side to new side; with `reverse`, new side to old side),
// or nothing when the patch does not parse or does not fit the base.
std::optional<QString> applyPatch(const QString& patch, const QString& base, bool reverse = false);

struct MergeResult {
    QString text;
    bool conflict = false;
    bool operator==(const MergeResult&) const = default;
};

// Positional three-way merge: lines are aligned by their index only (used for the line text
// form of sheets, whose rows keep their places).
MergeResult merge3(const QString& base, const QString& local, const QString& remote);

// The steps behind makePatch and applyPatch, usable on their own.
// Shortest edit script by Myers' greedy search; `maxEditDistance` bounds the search and
// nothing comes back past it.
std::optional<QList<Op>> myersDiff(const QStringList& oldLines, const QStringList& newLines,
                                   int maxEditDistance = kMaxEditDistance);
QString hunkText(const QList<Op>& ops);
std::optional<QList<Hunk>> parseHunks(const QString& patch);

}  // namespace LineDiff

// The lines inside the hunks of a stored patch as display runs, without the hunk headers; the
// first run of each hunk carries the hunk's first line numbers, so that the lines are numbered as
// in the texts.
QList<DiffChange> diffChangesFromPatch(const QString& patch);
