#pragma once

// Line and character diffs for showing two versions side by side. Lines and characters
// (extended grapheme clusters) are compared by Unicode canonical equivalence. Both tools are
// bounded: a line table of at most 1,000,000 cells, and 1,000,000 cells for all character
// tables of one display; past the bounds they give whole-text or whole-line changes.

#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

// `delete_` carries a trailing underscore because the plain word is reserved in C++.
enum class DiffChangeType { equal, insert, delete_ };

size_t qHash(DiffChangeType type, size_t seed = 0) noexcept;

// One run of consecutive lines of one kind, joined with U+000A (no line feed after the last).
// An equal run carries the lines as they are in the old text.
// A run that starts a part of the texts away from the line after the previous run (a hunk of a
// stored patch, which leaves the unchanged lines between hunks out) says where: the numbers of
// its first line in the old and in the new text. Without them it follows on from the run before,
// and the first run starts at line 1 of both texts.
struct DiffChange {
    DiffChangeType type = DiffChangeType::equal;
    QString text;
    std::optional<qint64> oldStart = std::nullopt;
    std::optional<qint64> newStart = std::nullopt;
    bool operator==(const DiffChange&) const = default;
};

// A run of characters of one kind inside a displayed line.
struct CharDiffSegment {
    DiffChangeType type = DiffChangeType::equal;
    QString text;
    bool operator==(const CharDiffSegment&) const = default;
};

// One displayed line: a deleted line holds equal and delete segments, an inserted line equal
// and insert segments, an equal line one equal segment.
// The first line of a run that carries its own start carries it too.
struct CharDiffLine {
    DiffChangeType lineType = DiffChangeType::equal;
    QList<CharDiffSegment> segments;
    std::optional<qint64> oldStart = std::nullopt;
    std::optional<qint64> newStart = std::nullopt;
    bool operator==(const CharDiffLine&) const = default;
};

inline constexpr qint64 kDiffTableCellLimit = 1'000'000;
inline constexpr qint64 kCharDiffBudget = 1'000'000;

// Runs of equal, inserted and deleted lines from `oldText` to `newText`. Never fails.
QList<DiffChange> lineDiff(const QString& oldText, const QString& newText);

// Display lines of a diff; the lines of a replaced block are paired and compared by character.
QList<CharDiffLine> charDiffLines(const QList<DiffChange>& changes);

// The steps behind the two above, usable on their own.
QList<DiffChange> lcsDiff(const QStringList& oldLines, const QStringList& newLines);
bool takeDiffBudget(qint64 m, qint64 n, qint64& budget);
// Segments of the old line and of the new line.
std::pair<QList<CharDiffSegment>, QList<CharDiffSegment>> charDiff(const QString& oldLine, const QString& newLine,
                                                                   qint64& budget);
