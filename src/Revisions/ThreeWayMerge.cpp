#include "Revisions/ThreeWayMerge.h"

#include "Revisions/Diff.h"
#include "Revisions/LineTable.h"

#include <QStringList>

#include <algorithm>
#include <vector>

using namespace RevisionsDetail;

namespace ThreeWayMerge {

namespace {

// One change of one side against the base, in base-line coordinates: base lines
// [start, end) are replaced by `lines` (start == end for a pure insertion).
struct Edit {
    qsizetype start = 0;
    qsizetype end = 0;
    QStringList lines;
    bool isLocal = false;
};

// The side's edits against the base. Lines are matched by exact scalar equality through their
// ids, with the same table, bound and walk as the display line diff; past the bound the side
// becomes one edit over the whole base.
std::vector<Edit> edits(const QStringList& base, const std::vector<int>& baseIds, const QStringList& side,
                        const std::vector<int>& sideIds, int idCount, bool isLocal)
{
    std::vector<Edit> out;
    if (baseIds == sideIds) return out;

    if (!tableFits(qint64(base.size()), qint64(side.size()), kDiffTableCellLimit)) {
        out.push_back(Edit{0, base.size(), side, isLocal});
        return out;
    }

    std::optional<Edit> open;
    qsizetype counter = 0;
    qsizetype sideAt = 0;
    for (Step step : lcsSteps(baseIds, sideIds, idCount)) {
        switch (step) {
        case Step::equal:
            if (open) {
                out.push_back(std::move(*open));
                open.reset();
            }
            ++counter;
            ++sideAt;
            break;
        case Step::delete_:
            if (!open) open = Edit{counter, counter, {}, isLocal};
            ++counter;
            open->end = counter;
            break;
        case Step::insert:
            if (!open) open = Edit{counter, counter, {}, isLocal};
            open->lines.append(side[sideAt++]);
            break;
        }
    }
    if (open) out.push_back(std::move(*open));
    return out;
}

// The group's text as one side sees it: base lines of the group with that side's edits.
QStringList versionOf(const QStringList& base, qsizetype groupStart, qsizetype groupEnd,
                      const std::vector<const Edit*>& sideEdits)
{
    QStringList out;
    qsizetype cursor = groupStart;
    for (const Edit* edit : sideEdits) {
        for (qsizetype i = cursor; i < edit->start; ++i) out.append(base[i]);
        out.append(edit->lines);
        cursor = edit->end;
    }
    for (qsizetype i = cursor; i < groupEnd; ++i) out.append(base[i]);
    return out;
}

}  // namespace

std::optional<Result> merge(const QString& base, const QString& local, const QString& remote)
{
    if (local == base) {
        if (remote == base) return std::nullopt;
        return Result{remote, false};
    }
    if (remote == base || remote == local) return Result{local, false};

    const QStringList baseLines = splitLines(base);
    const QStringList localLines = splitLines(local);
    const QStringList remoteLines = splitLines(remote);
    Interner interner;
    auto ids = [&](const QStringList& lines) {
        std::vector<int> out;
        out.reserve(size_t(lines.size()));
        for (const QString& line : lines) out.push_back(interner.id(line));
        return out;
    };
    const std::vector<int> baseIds = ids(baseLines);
    const std::vector<int> localIds = ids(localLines);
    const std::vector<int> remoteIds = ids(remoteLines);

    std::vector<Edit> all = edits(baseLines, baseIds, localLines, localIds, interner.count(), true);
    std::vector<Edit> remoteEdits = edits(baseLines, baseIds, remoteLines, remoteIds, interner.count(), false);
    all.insert(all.end(), std::make_move_iterator(remoteEdits.begin()), std::make_move_iterator(remoteEdits.end()));
    std::stable_sort(all.begin(), all.end(), [](const Edit& x, const Edit& y) {
        if (x.start != y.start) return x.start < y.start;
        if (x.end != y.end) return x.end < y.end;
        return x.isLocal && !y.isLocal;
    });

    Result result;
    QStringList out;
    qsizetype previousEnd = 0;
    size_t at = 0;
    while (at < all.size()) {
        const qsizetype groupStart = all[at].start;
        qsizetype groupEnd = all[at].end;
        std::vector<const Edit*> localGroup;
        std::vector<const Edit*> remoteGroup;
        (all[at].isLocal ? localGroup : remoteGroup).push_back(&all[at]);
        ++at;
        while (at < all.size()) {
            const Edit& next = all[at];
            const bool overlaps = next.start < groupEnd;
            const bool sameInsertionPoint =
                groupStart == groupEnd && next.start == groupStart && next.end == groupStart;
            if (!overlaps && !sameInsertionPoint) break;
            groupEnd = std::max(groupEnd, next.end);
            (next.isLocal ? localGroup : remoteGroup).push_back(&next);
            ++at;
        }

        for (qsizetype i = previousEnd; i < groupStart; ++i) out.append(baseLines[i]);
        if (localGroup.empty()) {
            out.append(versionOf(baseLines, groupStart, groupEnd, remoteGroup));
        } else if (remoteGroup.empty()) {
            out.append(versionOf(baseLines, groupStart, groupEnd, localGroup));
        } else {
            const QStringList localVersion = versionOf(baseLines, groupStart, groupEnd, localGroup);
            const QStringList remoteVersion = versionOf(baseLines, groupStart, groupEnd, remoteGroup);
            if (localVersion == remoteVersion) {
                out.append(localVersion);
            } else {
                out.append(QStringLiteral("<<<<<<< LOCAL"));
                out.append(localVersion);
                out.append(QStringLiteral("======="));
                out.append(remoteVersion);
                out.append(QStringLiteral(">>>>>>> REMOTE"));
                result.conflict = true;
            }
        }
        previousEnd = groupEnd;
    }
    for (qsizetype i = previousEnd; i < baseLines.size(); ++i) out.append(baseLines[i]);
    result.text = out.join(u'\n');
    return result;
}

}  // namespace ThreeWayMerge
