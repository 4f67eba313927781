/*
 * Turns the bytes of an RSS document into a list of releases and picks the newest one above the
 * running build. parse() walks the outer elements and hands each item to readItem(), both
 * advancing the same XML reader, so their depth counts must stay in step. A fault in the document
 * discards the whole list, while an item with unusable values is merely left out.
 */
#include "Packages/Tamsel/TamselFeed.h"

#include "Packages/Tamsel/TamselVersion.h"

#include <QXmlStreamReader>

namespace {

// Called just after the item's start tag, with depth as the item's own level. For depth 3, a
// child's start raises level to 4 and its end restores 3; the item's own end gives 2, which stops
// the loop with that end tag consumed.
std::optional<TamselFeedItem> readItem(QXmlStreamReader& xml, int depth)
{
    TamselFeedItem item;
    bool hasEnclosure = false;
    int level = depth;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (++level > TamselFeed::maxDepth) {
                xml.raiseError(QStringLiteral("The feed nests too deeply."));
                return std::nullopt;
            }
            const QStringView name = xml.name();
            // Only direct children count, so a title nested deeper is ignored. readElementText()
            // also consumes the end tag, so level is lowered by hand; the enclosure's end arrives
            // as a token of its own and needs no such step.
            if (level == depth + 1 && name == u"title") {
                item.title = xml.readElementText(QXmlStreamReader::SkipChildElements);
                --level;
            } else if (level == depth + 1 && name == u"description") {
                item.notes = xml.readElementText(QXmlStreamReader::SkipChildElements);
                --level;
            } else if (level == depth + 1 && name == u"enclosure" && !hasEnclosure) {
                hasEnclosure = true;
                const auto a = xml.attributes();
                item.link = QUrl(a.value(QLatin1String("url")).toString(), QUrl::StrictMode);
                bool ok = false;
                item.length = a.value(QLatin1String("length")).toLongLong(&ok);
                // A missing or unreadable length becomes -1, which the range check below rejects.
                if (!ok) item.length = -1;
                item.version = a.value(QLatin1String("version")).toString().trimmed();
                item.displayVersion = a.value(QLatin1String("displayVersion")).toString().trimmed();
                item.signature = QByteArray::fromBase64(a.value(QLatin1String("edSignature")).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
            }
        } else if (token == QXmlStreamReader::EndElement) {
            if (--level < depth) break;
        } else if (token == QXmlStreamReader::DTD) {
            xml.raiseError(QStringLiteral("The feed declares a document type."));
            return std::nullopt;
        }
    }
    if (xml.hasError() || !hasEnclosure) return std::nullopt;
    if (item.displayVersion.isEmpty()) item.displayVersion = item.version;
    const QString scheme = item.link.scheme();
    // Checks the scheme only; whether a plain http host may be contacted is decided by
    // TamselDownload::allowedLink().
    if (!item.link.isValid() || (scheme != u"https" && scheme != u"http")) return std::nullopt;
    // A 1 GiB release passes here although the download refuses it, so the user gets a message
    // instead of seeing no update.
    if (item.length <= 0 || item.length > TamselFeed::maxLength) return std::nullopt;
    if (!TamselVersion::parse(item.version)) return std::nullopt;
    if (item.signature.size() != 64) return std::nullopt;
    return item;
}

}  // namespace

TamselFeed TamselFeed::parse(const QByteArray& bytes)
{
    TamselFeed feed;
    QXmlStreamReader xml(bytes);
    int depth = 0;
    bool sawRss = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::DTD) {
            xml.raiseError(QStringLiteral("The feed declares a document type."));
            break;
        }
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement) continue;
        if (++depth > maxDepth) {
            xml.raiseError(QStringLiteral("The feed nests too deeply."));
            break;
        }
        // Levels are counted from 1: rss is 1, its child 2, and an item is recognised only at 3.
        if (depth == 1) {
            if (xml.name() != u"rss") {
                xml.raiseError(QStringLiteral("The feed is not an RSS document."));
                break;
            }
            sawRss = true;
        } else if (depth == 3 && xml.name() == u"item") {
            if (feed.items.size() >= maxItems) {
                xml.raiseError(QStringLiteral("The feed lists more than %1 releases.").arg(maxItems));
                break;
            }
            auto item = readItem(xml, depth);
            --depth;  // readItem consumed the item's end
            // Tells the two empty results of readItem() apart: a reader error ends the parse,
            // otherwise just this item is skipped.
            if (xml.hasError()) break;
            if (item) feed.items.append(std::move(*item));
        }
    }
    if (xml.hasError()) {
        // Releases read before the error are dropped too, so a truncated feed offers nothing.
        feed.items.clear();
        feed.error = xml.errorString();
    } else if (!sawRss) {
        feed.error = QStringLiteral("The feed is empty.");
    }
    return feed;
}

std::optional<TamselFeedItem> TamselFeed::bestUpdate(const QString& runningBuild) const
{
    std::optional<TamselFeedItem> best;
    for (const TamselFeedItem& item : items) {
        // Both comparisons are strict, so equal builds keep the one listed first. With build 85
        // running, items 86, 87 and 84 give 87.
        if (!TamselVersion::isNewer(item.version, runningBuild)) continue;
        if (!best || TamselVersion::isNewer(item.version, best->version)) best = item;
    }
    return best;
}
