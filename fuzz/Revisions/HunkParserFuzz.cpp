// Patch texts come from the server's revision chain. Parsing must never crash, and whatever it
// accepts must be consistent: counts that match the bodies, starts of at least 1, and a text
// that, written out again from the parsed hunks, parses to the same hunks.

#include "FuzzQtApp.h"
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
    const std::optional<QList<LineDiff::Hunk>> again = LineDiff::parseHunks(writeBack(*hunks));
    if (!again || !sameHunks(*hunks, *again)) mvfuzz::fail("written-back hunks parse differently", data, size);
    return 0;
}
