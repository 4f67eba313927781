/*
 * Turns a server record into list metadata and, for active notes and passwords, into list items.
 * Both parse overloads start from baseFields, which reads what lies outside the plain metadata,
 * then unpack "data_plain" for the title, subtype and tags. They differ in what happens without a
 * readable title: one locks or drops the record, the other falls back on the title its caller
 * passes in. noteItem and pswdItem test type and status first, so other records cost no unpacking,
 * and then copy the metadata through fillItem.
 */
#include "Records/FileParser.h"

#include "Core/MapLookup.h"
#include "Core/MsgPack.h"
#include "Platform/AppLogger.h"
#include "Records/RecordValues.h"


namespace {

// Text, or an integer written in decimal.
std::optional<QString> textOrDecimal(const PlainValue* v)
{
    // Callers pass the lookup result straight in, so a missing key arrives as null and reads as
    // absent.
    if (!v) return std::nullopt;
    if (const QString* t = v->textPtr()) return *t;
    // A numeric id 42 becomes "42", so it compares equal to the same id sent as text.
    if (const qint64* i = v->intPtr()) return QString::number(*i);
    if (const quint64* u = v->uintPtr()) return QString::number(*u);
    return std::nullopt;
}

std::optional<QString> text(const PlainMap& m, const char* key)
{
    return plainText(m, QString::fromLatin1(key));
}

// The version may be a number or decimal text: 7 and "7" both give 7. A missing key, text that is
// no number or a value that does not convert gives 1, the default in FileMetadata.
qint64 parseVersion(const PlainMap& record)
{
    const PlainValue* v = plainFind(record, QStringLiteral("ver"));
    if (!v) return 1;
    if (const QString* t = v->textPtr()) return decimalInt64(*t).value_or(1);
    return v->toInt64().value_or(1);
}

QStringList parseFlags(const PlainMap& record)
{
    const PlainArray* a = plainArray(record, QStringLiteral("flags"));
    if (!a) return {};
    QStringList out;
    for (const PlainValue& v : *a) {
        const QString* t = v.textPtr();
        // One non-text element discards the whole list: ["a", 3] gives no flags, whereas parseTags
        // would keep "a".
        if (!t) return {};
        out << *t;
    }
    return out;
}

// Unpacks afresh on each call and keeps nothing, so a caller needing several fields should hold on
// to the result. Absent when the key is missing, is not bytes or does not unpack.
std::optional<PlainMap> plainMetadata(const PlainMap& record)
{
    const PlainValue* v = plainFind(record, QStringLiteral("data_plain"));
    if (!v || !v->bytesPtr()) return std::nullopt;
    return MsgPack::unpack(*v->bytesPtr(), true);
}

// Every field but the title, subtype, tags, decryption flag and verdict.
FileMetadata baseFields(const QString& id, const PlainMap& record)
{
    FileMetadata md;
    md.id = id;
    md.version = parseVersion(record);
    md.flags = parseFlags(record);
    // A missing or mistyped time stays absent here; fillItem later replaces it with the distant
    // past.
    md.createdAt = FileParser::parseTimestamp(plainFind(record, QStringLiteral("ts_a")));
    md.updatedAt = FileParser::parseTimestamp(plainFind(record, QStringLiteral("ts_m")));
    const ShareFields share = FileParser::parseShareFields(record);
    md.shareId = share.shareId;
    md.sharePerm = share.sharePerm;
    md.shareOwnerNick = share.shareOwnerNick;
    md.shareOwnerSafeId = share.shareOwnerSafeId;
    md.sharedTo = FileParser::parseSharedTo(record);
    return md;
}

// Leaves the title to the callers, because the parse overloads treat a missing one differently.
void takePlainFields(FileMetadata& md, const PlainMap& plain)
{
    md.subtype = mapString(QStringLiteral("subType"), QStringLiteral("st"), plain);
    md.tags = FileParser::parseTags(plain);
}

bool isActiveOfType(const PlainMap& record, const char* type)
{
    // An absent text compares unequal to a literal, so a record lacking either key is rejected.
    return text(record, "type") == QLatin1String(type) && text(record, "status") == QLatin1String("active");
}

// Copies what both item kinds share. The subtype of a note and the address of a password are set
// by the callers.
template <class Item>
void fillItem(Item& item, const FileMetadata& md)
{
    item.id = md.id;
    item.title = md.title;
    item.createdAt = md.createdAt.value_or(distantPast);
    item.updatedAt = md.updatedAt.value_or(distantPast);
    item.version = md.version;
    item.flags = md.flags;
    item.tags = md.tags;
    item.shareId = md.shareId;
    item.sharePerm = md.sharePerm;
    item.shareOwnerNick = md.shareOwnerNick;
    item.shareOwnerSafeId = md.shareOwnerSafeId;
    item.sharedTo = md.sharedTo;
    item.isDecFailed = md.isDecFailed;
    item.metadataTrust = md.trust;
}

}  // namespace

namespace FileParser {

// Both parse overloads compare titles with this exact text to set isDecFailed, so a change of its
// form also changes which titles count as locked. Id "17" gives "🔒 #17".
QString placeholderTitle(const QString& id)
{
    return QStringLiteral("🔒 #") + id;
}

// Takes any numeric type and converts it to double. Text such as "1700" is not converted: it is
// logged and reads as absent, while a missing key is absent without a log line.
std::optional<PointInTime> parseTimestamp(const PlainValue* value)
{
    if (!value) return std::nullopt;
    if (const double* d = value->doublePtr()) return *d;
    if (const float* f = value->floatPtr()) return double(*f);
    if (const qint64* i = value->intPtr()) return double(*i);
    if (const quint64* u = value->uintPtr()) return double(*u);
    logWarning(QStringLiteral("[FileParser] 時間戳型別無效：") + value->typeName());
    return std::nullopt;
}

MetadataTrust parseTrust(const PlainMap& record)
{
    const PlainValue* v = plainFind(record, QStringLiteral("_md_trust"));
    // A missing verdict and one that is not text both go in as null, so they are treated alike.
    return MetadataTrust::ofRawOrUnverified(v ? v->textPtr() : nullptr);
}

// Empty for unreadable metadata as well as for a missing address, so callers cannot tell these
// apart.
QString parseUrl(const PlainMap& record)
{
    const auto plain = plainMetadata(record);
    if (!plain) return {};
    return mapString(QStringLiteral("url"), QStringLiteral("u"), *plain).value_or(QString());
}

ShareFields parseShareFields(const PlainMap& record)
{
    ShareFields f;
    // Read first because the owner's Safe id below depends on it. Presence is what counts: even an
    // empty text marks the record as shared.
    f.shareId = textOrDecimal(plainFind(record, QStringLiteral("share_id")));
    f.sharePerm = text(record, "share_perm");
    f.shareOwnerNick = text(record, "share_owner_nickname");
    // "safe_id" names the owner only on a record shared with this user.
    if (f.shareId) f.shareOwnerSafeId = textOrDecimal(plainFind(record, QStringLiteral("safe_id")));
    return f;
}

std::optional<SharedToEntry> parseSharedToEntry(const PlainMap& map)
{
    const auto shareId = textOrDecimal(plainFind(map, QStringLiteral("share_id")));
    const auto safeId = textOrDecimal(plainFind(map, QStringLiteral("safe_id")));
    const auto nick = text(map, "nick");
    const auto perm = text(map, "perm");
    const auto status = text(map, "status");
    // An incomplete entry is dropped whole. The ids may be numbers, but a number as nick, perm or
    // status counts as missing.
    if (!shareId || !safeId || !nick || !perm || !status) return std::nullopt;
    return SharedToEntry{*shareId, *safeId, *nick, *perm, *status};
}

std::optional<QList<SharedToEntry>> parseSharedTo(const PlainMap& record)
{
    const PlainArray* a = plainArray(record, QStringLiteral("shared_to"));
    if (!a) return std::nullopt;
    QList<const PlainMap*> maps;
    for (const PlainValue& v : *a)
        if (const PlainMap* m = v.mapPtr()) maps << m;
    // An array without maps reads as absent, yet one whose maps are all incomplete gives an empty
    // list: [] is absent, [{}] is empty. ShareFields comparison treats the two as different.
    if (maps.isEmpty()) return std::nullopt;
    QList<SharedToEntry> out;
    for (const PlainMap* m : maps)
        if (auto e = parseSharedToEntry(*m)) out << *e;
    return out;
}

QStringList parseTags(const PlainMap& plainMetadata)
{
    const PlainValue* v = mapValue(QStringLiteral("tags"), QStringLiteral("tag"), plainMetadata);
    const PlainArray* a = v ? v->arrayPtr() : nullptr;
    if (!a) return {};
    QStringList out;
    // Non-text elements are skipped one by one: ["a", 3, "b"] gives "a" and "b".
    for (const PlainValue& e : *a)
        if (const QString* t = e.textPtr()) out << *t;
    return out;
}

std::optional<FileMetadata> parse(const PlainMap& record)
{
    const auto id = text(record, "id");
    if (!id) return std::nullopt;
    FileMetadata md = baseFields(*id, record);
    const auto plain = plainMetadata(record);
    const auto title = plain ? mapString(QStringLiteral("title"), QStringLiteral("t"), *plain) : std::nullopt;
    if (title) {
        md.title = *title;
        takePlainFields(md, *plain);
        // A title can be readable and still be the locked placeholder; such a record counts as
        // failed too.
        md.isDecFailed = textEqual(*title, placeholderTitle(*id));
        md.trust = parseTrust(record);
        return md;
    }
    // A record shared with this user whose metadata cannot be read is listed locked; an own
    // record without readable metadata is not listed at all.
    if (!md.shareId) return std::nullopt;
    // The version, flags, times and share fields from baseFields are kept. Subtype and tags stay
    // empty, even if the metadata unpacked and merely lacked a title.
    md.title = placeholderTitle(*id);
    md.isDecFailed = true;
    md.trust = MetadataTrust::unverified;
    return md;
}

// The record's own title wins over the one passed in, which serves only as a fallback. Once the id
// is readable this overload always yields metadata.
std::optional<FileMetadata> parse(const PlainMap& record, const QString& title)
{
    const auto id = text(record, "id");
    if (!id) return std::nullopt;
    FileMetadata md = baseFields(*id, record);
    md.title = title;
    if (const auto plain = plainMetadata(record)) {
        if (auto t = mapString(QStringLiteral("title"), QStringLiteral("t"), *plain)) md.title = *t;
        // Taken even when the metadata has no title, unlike in the other overload.
        takePlainFields(md, *plain);
    }
    // Also catches a placeholder passed in by the caller, so a locked row stays marked as failed
    // when it is parsed again.
    md.isDecFailed = textEqual(md.title, placeholderTitle(*id));
    // Applies whether the empty title came from the caller or from the metadata. An own record
    // keeps its empty title and is not marked as failed.
    if (md.shareId && md.title.isEmpty()) {
        md.title = placeholderTitle(*id);
        md.isDecFailed = true;
    }
    md.trust = parseTrust(record);
    return md;
}

NoteItem noteItemOf(const FileMetadata& md)
{
    NoteItem item;
    fillItem(item, md);
    item.subtype = md.subtype;
    return item;
}

std::optional<NoteItem> noteItem(const PlainMap& record)
{
    if (!isActiveOfType(record, "note")) return std::nullopt;
    const auto md = parse(record);
    if (!md) return std::nullopt;
    return noteItemOf(*md);
}

std::optional<PswdItem> pswdItem(const PlainMap& record)
{
    if (!isActiveOfType(record, "password")) return std::nullopt;
    const auto md = parse(record);
    if (!md) return std::nullopt;
    PswdItem item;
    fillItem(item, *md);
    // Unpacks the metadata a second time. A shared record locked for lack of a title can still get
    // its address here.
    item.url = parseUrl(record);
    return item;
}

}  // namespace FileParser
