#include "Revisions/ThreeWayMerge.h"

#include "Revisions/Diff.h"
#include "Revisions/LineTable.h"

#include <QStringList>
#include <QStringTokenizer>
#include <QStringView>

#include <algorithm>
#include <iterator>
#include <vector>

using namespace RevisionsDetail;

namespace ThreeWayMerge {

namespace {

// One change of one side against the base, in base-line coordinates: base lines
// [start, end) are replaced by `lines` (start == end for a pure insertion).
struct Edit {
    qsizetype start = 0;
    qsizetype end = 0;
    QList<QStringView> lines;  // views into the side's text
    bool isLocal = false;
};

using Lines = QList<QStringView>;

// The side's edits against the base. Lines are matched by exact scalar equality through their
// ids, with the same table, bound and walk as the display line diff; past the bound the side
// becomes one edit over the whole base.
std::vector<Edit> edits(const Lines& base, const std::vector<int>& baseIds, const Lines& side,
                        const std::vector<int>& sideIds, int idCount, bool isLocal)
{
    std::vector<Edit> out;
    if (!tableFits(qint64(base.size()), qint64(side.size()), kDiffTableCellLimit)) {
        if (base != side) out.push_back(Edit{0, base.size(), side, isLocal});
        return out;
    }
    if (baseIds == sideIds) return out;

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
Lines versionOf(const Lines& base, qsizetype groupStart, qsizetype groupEnd, const std::vector<const Edit*>& sideEdits)
{
    Lines out;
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

    // The lines stay views into the three texts, which outlive the merge.
    const Lines baseLines = splitLineViews(base);
    const Lines localLines = splitLineViews(local);
    const Lines remoteLines = splitLineViews(remote);
    // Ids only for the sides that the line table can compare; a side past its bound becomes
    // one edit without looking at its lines.
    auto fits = [&](const Lines& side) {
        return tableFits(qint64(baseLines.size()), qint64(side.size()), kDiffTableCellLimit);
    };
    const bool localFits = fits(localLines);
    const bool remoteFits = fits(remoteLines);
    ViewInterner interner;
    const std::vector<int> baseIds = localFits || remoteFits ? interner.ids(baseLines) : std::vector<int>{};
    const std::vector<int> localIds = localFits ? interner.ids(localLines) : std::vector<int>{};
    const std::vector<int> remoteIds = remoteFits ? interner.ids(remoteLines) : std::vector<int>{};

    std::vector<Edit> all = edits(baseLines, baseIds, localLines, localIds, interner.count(), true);
    std::vector<Edit> remoteEdits = edits(baseLines, baseIds, remoteLines, remoteIds, interner.count(), false);
    all.insert(all.end(), std::make_move_iterator(remoteEdits.begin()), std::make_move_iterator(remoteEdits.end()));
    std::stable_sort(all.begin(), all.end(), [](const Edit& x, const Edit& y) {
        if (x.start != y.start) return x.start < y.start;
        if (x.end != y.end) return x.end < y.end;
        return x.isLocal && !y.isLocal;
    });

    Result result;
    LineWriter out(base.size() + local.size() + remote.size() + 64);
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
            out.appendAll(versionOf(baseLines, groupStart, groupEnd, remoteGroup));
        } else if (remoteGroup.empty()) {
            out.appendAll(versionOf(baseLines, groupStart, groupEnd, localGroup));
        } else {
            const Lines localVersion = versionOf(baseLines, groupStart, groupEnd, localGroup);
            const Lines remoteVersion = versionOf(baseLines, groupStart, groupEnd, remoteGroup);
            if (localVersion == remoteVersion) {
                out.appendAll(localVersion);
            } else {
                out.append(u"<<<<<<< LOCAL");
                out.appendAll(localVersion);
                out.append(u"=======");
                out.appendAll(remoteVersion);
                out.append(u">>>>>>> REMOTE");
                result.conflict = true;
            }
        }
        previousEnd = groupEnd;
    }
    for (qsizetype i = previousEnd; i < baseLines.size(); ++i) out.append(baseLines[i]);
    result.text = out.take();
    return result;
}

QStringList mergeTags(const QStringList& base, const QStringList& local, const QStringList& remote)
{
    if (local == base) return remote;
    if (remote == base || remote == local) return local;
    QStringList out;
    for (const QString& tag : local) {
        // Kept here, removed there: gone.
        if (base.contains(tag) && !remote.contains(tag)) continue;
        if (!out.contains(tag)) out << tag;
    }
    for (const QString& tag : remote)
        if (!base.contains(tag) && !out.contains(tag)) out << tag;
    return out;
}

bool hasConflictBlock(const QString& text)
{
    // A marker line counts also with more on it: text typed on at a marker's end, or the carriage
    // return of a text with CR LF line endings.
    static const QString markers[] = {QStringLiteral("<<<<<<< LOCAL"), QStringLiteral("======="),
                                      QStringLiteral(">>>>>>> REMOTE")};
    size_t next = 0;
    for (const QStringView line : QStringView(text).tokenize(u'\n')) {
        if (line.startsWith(markers[next]) && ++next == std::size(markers)) return true;
    }
    return false;
}

}  // namespace ThreeWayMerge
