/*
 * Decides when two item records, or the data around them, count as the same, copies share fields
 * between records and derives a colour from a title. Two kinds of string comparison run through
 * it: by canonical form for ids, tags and share fields, and by exact code units for titles,
 * usernames and contents. The record operators build on these, and the refreshing methods use the
 * share field comparison to return a changed copy or nothing.
 */
#include "Tabs/TabItems.h"

#include <cstdint>

bool utf8BytesEqual(const QString& a, const QString& b)
{
    // UTF-16 code units map one to one onto UTF-8 byte sequences, so equal units mean equal bytes.
    return a.size() == b.size() && a == b;
}

// Canonically equivalent spellings match: "é" as one character equals "e" followed by a combining
// accent, which utf8BytesEqual tells apart. The plain comparison first spares equal strings the
// normalising.
bool textEqual(const QString& a, const QString& b)
{
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

namespace {

bool optTextEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    if (a.has_value() != b.has_value()) return false;
    return !a || textEqual(*a, *b);
}

// Order counts, so the same tags in another order are not equal.
bool tagsEqual(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!textEqual(a[i], b[i])) return false;
    }
    return true;
}

// Of the share fields only sharePerm takes part here, so refreshed() compares whole ShareFields to
// notice the other changes.
template <typename Item>
bool itemsEqual(const Item& a, const Item& b)
{
    return textEqual(a.id, b.id) && a.version == b.version && utf8BytesEqual(a.title, b.title) &&
           a.updatedAt == b.updatedAt && optTextEqual(a.sharePerm, b.sharePerm) && tagsEqual(a.tags, b.tags);
}

template <typename Item>
ShareFields shareFieldsOf(const Item& i)
{
    return {i.shareId, i.sharePerm, i.shareOwnerNick, i.shareOwnerSafeId, i.sharedTo};
}

template <typename Item>
void applyShareFields(Item& i, const ShareFields& f)
{
    i.shareId = f.shareId;
    i.sharePerm = f.sharePerm;
    i.shareOwnerNick = f.shareOwnerNick;
    i.shareOwnerSafeId = f.shareOwnerSafeId;
    i.sharedTo = f.sharedTo;
}

// Gives nothing when the listed item is another one or its share fields already match; otherwise a
// copy of d in which only the share fields are replaced.
template <typename Data, typename Item>
std::optional<Data> refreshed(const Data& d, const Item& listed)
{
    if (!textEqual(listed.id, d.item.id)) return std::nullopt;
    const ShareFields want = listed.shareFields();
    if (want == d.item.shareFields()) return std::nullopt;
    Data copy = d;
    copy.item.setShareFields(want);
    return copy;
}

}  // namespace

bool operator==(const SharedToEntry& a, const SharedToEntry& b)
{
    return textEqual(a.shareId, b.shareId) && textEqual(a.safeId, b.safeId) && textEqual(a.nick, b.nick) &&
           textEqual(a.perm, b.perm) && textEqual(a.status, b.status);
}

bool operator==(const ShareFields& a, const ShareFields& b)
{
    return optTextEqual(a.shareId, b.shareId) && optTextEqual(a.sharePerm, b.sharePerm) &&
           optTextEqual(a.shareOwnerNick, b.shareOwnerNick) && optTextEqual(a.shareOwnerSafeId, b.shareOwnerSafeId) &&
           a.sharedTo == b.sharedTo;
}

ShareFields NoteItem::shareFields() const { return shareFieldsOf(*this); }
void NoteItem::setShareFields(const ShareFields& f) { applyShareFields(*this, f); }
ShareFields PswdItem::shareFields() const { return shareFieldsOf(*this); }
void PswdItem::setShareFields(const ShareFields& f) { applyShareFields(*this, f); }

bool operator==(const NoteItem& a, const NoteItem& b) { return itemsEqual(a, b); }
bool operator==(const PswdItem& a, const PswdItem& b) { return itemsEqual(a, b); }

bool operator==(const NoteData& a, const NoteData& b)
{
    return a.item == b.item && utf8BytesEqual(a.content, b.content);
}

bool operator==(const PswdData& a, const PswdData& b)
{
    return a.item == b.item && utf8BytesEqual(a.item.username, b.item.username) &&
           utf8BytesEqual(a.password, b.password) && utf8BytesEqual(a.notes, b.notes);
}

std::optional<NoteData> NoteData::refreshingShareFields(const NoteItem& listed) const
{
    return refreshed(*this, listed);
}

std::optional<PswdData> PswdData::refreshingShareFields(const PswdItem& listed) const
{
    return refreshed(*this, listed);
}

ItemColor titleColor(const QString& title)
{
    // FNV-1a over the UTF-16 code units: stable across launches and processes, read as a signed
    // value and folded to its magnitude (computed unsigned, so the most negative value has one).
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const QChar c : title) {
        h ^= c.unicode();
        h *= 0x100000001b3ULL;
    }
    // An empty title leaves h at its start value, whose top bit is set, so s is negative and the
    // magnitude is the two's complement. The low three bits 101 become 011, giving colour 3.
    const std::int64_t s = static_cast<std::int64_t>(h);
    const std::uint64_t magnitude = s < 0 ? (~h + 1) : h;
    return static_cast<ItemColor>(magnitude % 8);
}
