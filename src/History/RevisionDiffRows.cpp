/*
 * Numbers the lines of a change list by running one counter for the old text and one for the new
 * over the lines that charDiffLines yields.
 */
#include "History/RevisionDiffRows.h"

QList<NumDiffLine> numberedLines(const QList<DiffChange>& changes)
{
    const QList<CharDiffLine> lines = charDiffLines(changes);
    QList<NumDiffLine> out;
    out.reserve(lines.size());
    qint64 oldNum = 1;
    qint64 newNum = 1;
    for (const CharDiffLine& line : lines) {
        // A run from a hunk of a stored patch starts at the hunk's own lines.
        if (line.oldStart) oldNum = *line.oldStart;
        if (line.newStart) newNum = *line.newStart;
        NumDiffLine row;
        row.charLine = line;
        // An equal line advances both counters, an insertion only the new one, a deletion only the
        // old one. Equal, deleted, inserted, equal gives 1/1, 2/none, none/2, 3/3.
        switch (line.lineType) {
        case DiffChangeType::equal:
            row.oldLineNum = oldNum++;
            row.newLineNum = newNum++;
            break;
        case DiffChangeType::insert: row.newLineNum = newNum++; break;
        case DiffChangeType::delete_: row.oldLineNum = oldNum++; break;
        }
        out << std::move(row);
    }
    return out;
}

QString diffMarker(DiffChangeType lineType)
{
    switch (lineType) {
    case DiffChangeType::insert: return QStringLiteral("+");
    case DiffChangeType::delete_: return QStringLiteral("-");
    case DiffChangeType::equal: break;
    }
    return QStringLiteral(" ");
}
