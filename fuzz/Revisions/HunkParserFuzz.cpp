// Patch texts come from the server's revision chain. Parsing must never crash, and whatever it
// accepts must be consistent: counts that match the bodies, starts of at least 1, and a text
// that, written out again from the parsed hunks, parses to the same hunks. The display runs of
// that text hold the hunks' lines in order, each run of one kind within one hunk, the first of
// each hunk numbered where the hunk starts.

#include "FuzzQtApp.h"
#include "Revisions/Diff.h"
#include "Revisions/LineDiff.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString writeBack(const QList<LineDiff::Hunk>& hunks)
{
    QStringList lines;
    for (const LineDiff::Hunk& hunk : hunks) {
        lines.append(QStringLiteral("@@ -%1,%2 +%3,%4 @@")
                         .arg(hunk.oldStart)
                         .arg(hunk.oldCount)
                         .arg(hunk.newStart)
                         .arg(hunk.newCount));
        for (const LineDiff::Op& op : hunk.ops) {
            const QChar prefix = op.kind == LineDiff::Op::Kind::equal     ? u' '
                                 : op.kind == LineDiff::Op::Kind::delete_ ? u'-'
                                                                          : u'+';
            lines.append(prefix + op.line);
        }
    }
    return lines.join(u'\n');
}

bool sameHunks(const QList<LineDiff::Hunk>& a, const QList<LineDiff::Hunk>& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].oldStart != b[i].oldStart || a[i].oldCount != b[i].oldCount || a[i].newStart != b[i].newStart ||
            a[i].newCount != b[i].newCount || a[i].ops != b[i].ops) {
            return false;
        }
    }
    return true;
}

// The runs as hunks: a numbered run opens a hunk, the others continue it.
bool runsAreHunks(const QList<DiffChange>& runs, const QList<LineDiff::Hunk>& hunks)
{
    qsizetype h = -1, op = 0;
    for (const DiffChange& run : runs) {
        if (run.oldStart || run.newStart) {
            if (op != (h < 0 ? 0 : hunks[h].ops.size()) || ++h >= hunks.size()) return false;
            if (run.oldStart != hunks[h].oldStart || run.newStart != hunks[h].newStart) return false;
            op = 0;
        } else if (h < 0) {
            return false;
        }
        const LineDiff::Op::Kind kind = run.type == DiffChangeType::delete_ ? LineDiff::Op::Kind::delete_
                                        : run.type == DiffChangeType::insert ? LineDiff::Op::Kind::insert
                                                                             : LineDiff::Op::Kind::equal;
        for (const QString& line : run.text.split(u'\n')) {
            if (op >= hunks[h].ops.size() || hunks[h].ops[op] != LineDiff::Op{kind, line}) return false;
            ++op;
        }
    }
    return h == hunks.size() - 1 && (h < 0 || op == hunks[h].ops.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString patch = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)diffChangesFromPatch(patch);

    const std::optional<QList<LineDiff::Hunk>> hunks = LineDiff::parseHunks(patch);
    if (!hunks) return 0;
    for (const LineDiff::Hunk& hunk : *hunks) {
        if (hunk.oldStart < 1 || hunk.newStart < 1 || hunk.ops.isEmpty()) mvfuzz::fail("accepted a bad hunk", data, size);
        qint64 oldLines = 0;
        qint64 newLines = 0;
        for (const LineDiff::Op& op : hunk.ops) {
            if (op.line.contains(u'\n')) mvfuzz::fail("body line holds a line feed", data, size);
            oldLines += op.kind != LineDiff::Op::Kind::insert ? 1 : 0;
            newLines += op.kind != LineDiff::Op::Kind::delete_ ? 1 : 0;
        }
        if (oldLines != hunk.oldCount || newLines != hunk.newCount) mvfuzz::fail("counts disagree with the body", data, size);
    }
    const QString written = writeBack(*hunks);
    const std::optional<QList<LineDiff::Hunk>> again = LineDiff::parseHunks(written);
    if (!again || !sameHunks(*hunks, *again)) mvfuzz::fail("written-back hunks parse differently", data, size);
    if (!runsAreHunks(diffChangesFromPatch(written), *hunks)) mvfuzz::fail("the display runs are not the hunks", data, size);
    return 0;
}
