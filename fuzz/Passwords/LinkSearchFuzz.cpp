// Links and search texts as they reach the password list (links from other clients' records,
// search texts as typed), one per line: the first six lines are three items' titles and links,
// the next ones are searches typed one after another. Checks that the prepared list search finds
// exactly what the plain matcher finds, that a search typed on from an earlier one finds what a
// fresh search finds, that the group keys are never empty for a link, and that only web
// addresses open. The first item's decrypted fields (the second's title as its user name, the
// third's link as its note) are known to every other search, the second's are of an older
// version, and every third search keeps to one tag; an "id:" search finds by id alone.

#include "Passwords/FaviconCache.h"
#include "Passwords/PswdListIndex.h"
#include "Records/ListSearch.h"
#include "Records/LocalCacheEntry.h"
#include "Passwords/WebLink.h"

#include "FuzzQtApp.h"

#include <cstdint>

namespace {

QStringList ids(const QList<PswdItem>& items)
{
    QStringList out;
    for (const PswdItem& p : items) out << p.id;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::setUpQtApp();
    if (size > 4096) return 0;
    const QStringList lines = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)).split(u'\n');
    const auto line = [&](qsizetype i) { return i < lines.size() ? lines[i] : QString(); };

    QList<PswdItem> items;
    for (int i = 0; i < 3; ++i) {
        PswdItem item;
        item.id = QString::number(i);
        item.title = line(2 * i);
        item.url = line(2 * i + 1);
        item.username = i == 1 ? line(0) : QString();
        item.updatedAt = PointInTime(i % 2);
        item.version = 2;
        item.tags = {QStringLiteral("t%1").arg(i % 2)};
        items << item;
        if (!item.url.isEmpty() && PswdListIndex::groupKeyOf(item).isEmpty()) mvfuzz::fail("empty group key", data, size);
        if (const std::optional<QUrl> url = openableWebURL(item.url, i == 0)) {
            if (url->scheme() != QLatin1String("http") && url->scheme() != QLatin1String("https"))
                mvfuzz::fail("a link that is no web address opens", data, size);
        }
        if (const std::optional<QString> host = FaviconCache::host(item.url)) (void)FaviconCache::isFetchableHost(*host);
    }
    const LocalDecSearchEntry decrypted{line(2), line(5), QStringLiteral("pswd"), 2};
    const PswdListIndex::Snapshot snapshot{{QStringLiteral("0"), decrypted},
                                           {QStringLiteral("1"), LocalDecSearchEntry{line(2), line(5), QStringLiteral("pswd"), 1}}};

    PswdListIndex typing;
    typing.rebuild(items);
    for (qsizetype q = 6; q < lines.size(); ++q) {
        const QStringList tokens = searchTokens(lines[q]);
        const std::optional<QString> id = searchIdQuery(lines[q]);
        const PswdListIndex::Snapshot* known = q % 2 ? &snapshot : nullptr;
        const std::optional<QString> tag = q % 3 == 0 ? std::optional(QStringLiteral("t0")) : std::nullopt;
        const QStringList typed = ids(typing.filter(tokens, id, known, tag).items);
        PswdListIndex fresh;
        fresh.rebuild(items);
        const QList<PswdItem> freshItems = fresh.filter(tokens, id, known, tag).items;
        if (typed != ids(freshItems)) mvfuzz::fail("typing on found other items than a fresh search", data, size);
        QStringList plain;  // newest first: the one changed later, then the others in list order
        for (int i : {1, 0, 2}) {
            const PswdItem& p = items[i];
            const QStringList secondary = known && i == 0 ? QStringList{decrypted.u, decrypted.n} : QStringList();
            const bool found = id ? p.id == *id : searchMatches(tokens, {p.title, p.username, p.url}, secondary);
            if (found && (!tag || p.tags.contains(*tag))) plain << p.id;
        }
        if (plain != ids(freshItems)) mvfuzz::fail("the prepared search differs from the plain matcher", data, size);
    }
    mvfuzz::drain();
    return 0;
}
