#pragma once

// The release feed: an RSS 2.0 document whose items each announce one release.
//
//   <rss version="2.0"><channel>
//     <item>
//       <title>Mirvanta 1.4.2</title>
//       <description>What changed</description>
//       <enclosure url="https://host/mirvanta-1.4.2" length="12345678"
//                  version="87" displayVersion="1.4.2" edSignature="<Base64, 64 bytes>"/>
//     </item>
//   </channel></rss>
//
// `version` is the release's build number, the one value compared (with the running build
// number, never with the short version); `displayVersion` is what the user reads (the version
// when it is missing). The signature covers the version, the length and the file
// (TamselSignature.h). The parser reads outside bytes: it refuses a document type declaration (no entity is ever expanded), nests at most a few
// levels, reads a bounded number of items and drops an item that lacks any of link, length,
// version or signature, or whose values do not read.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

struct TamselFeedItem {
    QString title;
    QString version;
    QString displayVersion;
    QString notes;
    QUrl link;
    qint64 length = 0;
    QByteArray signature;  // 64 bytes
};

struct TamselFeed {
    QList<TamselFeedItem> items;
    std::optional<QString> error;  // the document could not be read at all

    static constexpr int maxDepth = 16;
    static constexpr int maxItems = 500;
    // The largest length that reads at all; what may be downloaded is capped far lower
    // (TamselDownload::maxLength), with a message naming that cap.
    static constexpr qint64 maxLength = qint64(1) << 31;

    static TamselFeed parse(const QByteArray& xml);
    // The newest item whose build is strictly above `runningBuild`, or nothing.
    std::optional<TamselFeedItem> bestUpdate(const QString& runningBuild) const;
};
