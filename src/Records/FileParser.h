#pragma once

// Reads one listed server record (after light decryption has put plain metadata bytes under
// "data_plain" and the verdict under "_md_trust") into its list metadata. Never decrypts,
// never touches the network, keeps no state; any thread. Malformed keys fall back to their
// defaults; only a missing or non-text "id" (or, for a plain parse, an unreadable title on an
// unshared record) yields no metadata.

#include "Records/ItemRecords.h"
#include "Records/MetadataTrust.h"
#include "Packages/Tervin/PlainValue.h"

#include <QString>
#include <QStringList>

#include <optional>

struct FileMetadata {
    QString id;
    QString title;
    qint64 version = 1;
    QStringList flags;
    std::optional<PointInTime> createdAt;
    std::optional<PointInTime> updatedAt;
    std::optional<QString> subtype;
    QStringList tags;
    std::optional<QString> shareId;
    std::optional<QString> sharePerm;
    std::optional<QString> shareOwnerNick;
    std::optional<QString> shareOwnerSafeId;
    std::optional<QList<SharedToEntry>> sharedTo;
    bool isDecFailed = false;
    MetadataTrust trust = MetadataTrust::unverified;
};

namespace FileParser {

// The locked title "🔒 #" + id shown when a record's title cannot be read.
QString placeholderTitle(const QString& id);

std::optional<FileMetadata> parse(const PlainMap& record);
// With the title the caller already lists under this id (empty when it lists none).
std::optional<FileMetadata> parse(const PlainMap& record, const QString& title);

std::optional<PointInTime> parseTimestamp(const PlainValue* value);
MetadataTrust parseTrust(const PlainMap& record);
QString parseUrl(const PlainMap& record);
ShareFields parseShareFields(const PlainMap& record);  // sharedTo left absent
std::optional<QList<SharedToEntry>> parseSharedTo(const PlainMap& record);
QStringList parseTags(const PlainMap& plainMetadata);
std::optional<SharedToEntry> parseSharedToEntry(const PlainMap& map);

// The list items the view models build: only records of their type whose "status" is
// "active", with absent times as the distant past. A password's username arrives only with its
// decrypted data; its site address comes from the plain metadata.
std::optional<NoteItem> noteItem(const PlainMap& record);
// The note item of parsed metadata (absent times read as the distant past).
NoteItem noteItemOf(const FileMetadata& md);
std::optional<PswdItem> pswdItem(const PlainMap& record);

}  // namespace FileParser
