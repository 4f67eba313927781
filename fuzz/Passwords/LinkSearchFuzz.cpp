// Links and search texts as they reach the password list (links from other clients' records,
// search texts as typed), one per line: the first six lines are three items' titles and links,
// the next ones are searches typed one after another. Checks that the prepared list search finds
// exactly what the plain matcher finds, that a search typed on from an earlier one finds what a
// fresh search finds, that the group keys are never empty for a link, and that only web
// addresses open.

#include "Passwords/FaviconCache.h"
#include "Passwords/PswdListIndex.h"
#include "Records/ListSearch.h"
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
        items << item;
        if (!item.url.isEmpty() && PswdListIndex::groupKeyOf(item).isEmpty()) mvfuzz::fail("empty group key", data, size);
        if (const std::optional<QUrl> url = openableWebURL(item.url, i == 0)) {
            if (url->scheme() != QLatin1String("http") && url->scheme() != QLatin1String("https"))
                mvfuzz::fail("a link that is no web address opens", data, size);
        }
        if (const std::optional<QString> host = FaviconCache::host(item.url)) (void)FaviconCache::isFetchableHost(*host);
    }

    PswdListIndex typing;
    typing.rebuild(items);
    for (qsizetype q = 6; q < lines.size(); ++q) {
        const QStringList tokens = searchTokens(lines[q]);
        const QStringList typed = ids(typing.filter(tokens, std::nullopt, nullptr, std::nullopt).items);
        PswdListIndex fresh;
        fresh.rebuild(items);
        const QList<PswdItem> freshItems = fresh.filter(tokens, std::nullopt, nullptr, std::nullopt).items;
        if (typed != ids(freshItems)) mvfuzz::fail("typing on found other items than a fresh search", data, size);
        QStringList plain;  // newest first: the one changed later, then the others in list order
        for (int i : {1, 0, 2}) {
            const PswdItem& p = items[i];
            if (searchMatches(tokens, {p.title, p.username, p.url}, {})) plain << p.id;
        }
        if (plain != ids(freshItems)) mvfuzz::fail("the prepared search differs from the plain matcher", data, size);
    }
    return 0;
}
