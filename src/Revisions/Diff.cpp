/*
 * Builds line runs from two texts, then display lines compared by grapheme from those runs. Both
 * levels work alike: items become integers through an Interner, lcsSteps yields an edit script
 * over them, and two cursors walk the old and new items while appendRun merges neighbours of one
 * kind. Keys from canonicalKey decide equality, but the output carries the text as given. Lines
 * have a fixed table limit, while the character comparisons of one charDiffLines call draw in turn
 * on a single budget passed by reference.
 */
#include "Revisions/Diff.h"

#include "Revisions/LineTable.h"

#include <QTextBoundaryFinder>

using namespace RevisionsDetail;

size_t qHash(DiffChangeType type, size_t seed) noexcept
{
    // The cast picks Qt's overload for int; passing the enum itself would select this function
    // again and recurse without end.
    return ::qHash(int(type), seed);
}

namespace {

QStringList graphemes(const QString& line)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype start = 0;
    // toNextBoundary returns -1 once there is no further boundary, so each pass cuts one cluster.
    // An e followed by a combining acute accent stays one item of two code units.
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) out.append(line.mid(start, end - start));
        start = end;
    }
    if (start < line.size()) out.append(line.mid(start));
    return out;
}

// Appends one item to a list of runs, joining it to the last run when the kinds match.
template <typename Run>
void appendRun(QList<Run>& runs, DiffChangeType type, const QString& text, QStringView joiner)
{
    // The joiner goes in whenever the kinds match, even for empty text: two deleted blank lines
    // become one run holding a single line feed.
    if (!runs.isEmpty() && runs.last().type == type) {
        runs.last().text += joiner;
        runs.last().text += text;
    } else {
        runs.append(Run{type, text});
    }
}

}  // namespace

QList<DiffChange> lcsDiff(const QStringList& oldLines, const QStringList& newLines)
{
    const qint64 m = oldLines.size();
    const qint64 n = newLines.size();
    if (m == 0 && n == 0) return {};
    if (m == 0) return {DiffChange{DiffChangeType::insert, newLines.join(u'\n')}};
    if (n == 0) return {DiffChange{DiffChangeType::delete_, oldLines.join(u'\n')}};
    // Tested before any interning, so an oversized pair costs only the two joins and is reported
    // as all deleted, then all inserted.
    if (!tableFits(m, n, kDiffTableCellLimit)) {
        return {DiffChange{DiffChangeType::delete_, oldLines.join(u'\n')},
                DiffChange{DiffChangeType::insert, newLines.join(u'\n')}};
    }

    Interner interner;
    std::vector<int> a;
    std::vector<int> b;
    a.reserve(size_t(m));
    b.reserve(size_t(n));
    for (const QString& line : oldLines) a.push_back(interner.id(canonicalKey(line)));
    for (const QString& line : newLines) b.push_back(interner.id(canonicalKey(line)));

    QList<DiffChange> out;
    qsizetype i = 0;
    qsizetype j = 0;
    for (Step step : lcsSteps(a, b, interner.count())) {
        switch (step) {
        case Step::equal:
            // An equal step consumes a line on both sides although only the old one is emitted; if
            // j stayed behind, later inserts would take the wrong new lines.
            appendRun(out, DiffChangeType::equal, oldLines[i++], u"\n");
            ++j;
            break;
        case Step::insert:
            appendRun(out, DiffChangeType::insert, newLines[j++], u"\n");
            break;
        case Step::delete_:
            appendRun(out, DiffChangeType::delete_, oldLines[i++], u"\n");
            break;
        }
    }
    return out;
}

QList<DiffChange> lineDiff(const QString& oldText, const QString& newText)
{
    // Two empty texts end here as one equal run with empty text, whereas lcsDiff gives no run for
    // two empty lists.
    if (oldText == newText || canonicalKey(oldText) == canonicalKey(newText)) {
        return {DiffChange{DiffChangeType::equal, oldText}};
    }
    return lcsDiff(splitLines(oldText), splitLines(newText));
}

// Takes the cells of one table from the budget: 3 by 4 items cost 4 * 5 = 20. A refusal leaves the
// budget as it was, so a later, shorter pair can still be compared.
bool takeDiffBudget(qint64 m, qint64 n, qint64& budget)
{
    if (!tableFits(m, n, budget)) return false;
    budget -= (m + 1) * (n + 1);
    return true;
}

std::pair<QList<CharDiffSegment>, QList<CharDiffSegment>> charDiff(const QString& oldLine, const QString& newLine,
                                                                   qint64& budget)
{
    using Segments = QList<CharDiffSegment>;
    if (oldLine == newLine || canonicalKey(oldLine) == canonicalKey(newLine)) {
        if (oldLine.isEmpty()) return {};
        return {Segments{{DiffChangeType::equal, oldLine}}, Segments{{DiffChangeType::equal, newLine}}};
    }
    const QStringList oldChars = graphemes(oldLine);
    const QStringList newChars = graphemes(newLine);
    if (oldChars.isEmpty()) return {Segments{}, Segments{{DiffChangeType::insert, newLine}}};
    if (newChars.isEmpty()) return {Segments{{DiffChangeType::delete_, oldLine}}, Segments{}};
    if (!takeDiffBudget(oldChars.size(), newChars.size(), budget)) {
        return {Segments{{DiffChangeType::delete_, oldLine}}, Segments{{DiffChangeType::insert, newLine}}};
    }

    Interner interner;
    std::vector<int> a;
    std::vector<int> b;
    for (const QString& c : oldChars) a.push_back(interner.id(canonicalKey(c)));
    for (const QString& c : newChars) b.push_back(interner.id(canonicalKey(c)));

    Segments oldSide;
    Segments newSide;
    qsizetype i = 0;
    qsizetype j = 0;
    for (Step step : lcsSteps(a, b, interner.count())) {
        switch (step) {
        case Step::equal:
            // Each side keeps its own spelling, since canonically equal clusters can differ in
            // code units.
            appendRun(oldSide, DiffChangeType::equal, oldChars[i++], u"");
            appendRun(newSide, DiffChangeType::equal, newChars[j++], u"");
            break;
        case Step::insert:
            appendRun(newSide, DiffChangeType::insert, newChars[j++], u"");
            break;
        case Step::delete_:
            appendRun(oldSide, DiffChangeType::delete_, oldChars[i++], u"");
            break;
        }
    }
    return {oldSide, newSide};
}

QList<CharDiffLine> charDiffLines(const QList<DiffChange>& changes)
{
    qint64 budget = kCharDiffBudget;
    QList<CharDiffLine> out;
    qsizetype k = 0;
    while (k < changes.size()) {
        const DiffChange& change = changes[k];
        // A deleted run is paired with the inserted run right after it, unless that one starts
        // elsewhere (another hunk): those lines did not replace each other.
        if (change.type == DiffChangeType::delete_ && k + 1 < changes.size() &&
            changes[k + 1].type == DiffChangeType::insert && !changes[k + 1].oldStart && !changes[k + 1].newStart) {
            const QStringList deleted = splitLines(change.text);
            const QStringList inserted = splitLines(changes[k + 1].text);
            const qsizetype count = std::max(deleted.size(), inserted.size());
            const qsizetype first = out.size();
            for (qsizetype p = 0; p < count; ++p) {
                // With 3 deleted lines and 1 inserted, the first pair is compared by character and
                // shown as delete, then insert; the other two deleted lines follow whole.
                if (p < deleted.size() && p < inserted.size()) {
                    auto [oldSide, newSide] = charDiff(deleted[p], inserted[p], budget);
                    out.append(CharDiffLine{DiffChangeType::delete_, oldSide});
                    out.append(CharDiffLine{DiffChangeType::insert, newSide});
                } else if (p < deleted.size()) {
                    out.append(CharDiffLine{DiffChangeType::delete_, {{DiffChangeType::delete_, deleted[p]}}});
                } else {
                    out.append(CharDiffLine{DiffChangeType::insert, {{DiffChangeType::insert, inserted[p]}}});
                }
            }
            // Only the first display line takes the start numbers. The size test covers a run that
            // produced no line, for which out[first] would be out of range.
            if (out.size() > first) {
                out[first].oldStart = change.oldStart;
                out[first].newStart = change.newStart;
            }
            k += 2;
            continue;
        }
        const qsizetype first = out.size();
        for (const QString& line : splitLines(change.text)) {
            out.append(CharDiffLine{change.type, {{change.type, line}}});
        }
        if (out.size() > first) {
            out[first].oldStart = change.oldStart;
            out[first].newStart = change.newStart;
        }
        k += 1;
    }
    return out;
}
