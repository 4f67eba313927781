/*
 * Decides when list items and opened records count as equal, how they hash, and how new share
 * fields pass from a listed item into opened data. Templates hold the logic for notes and
 * passwords, so both follow the same rules. Text is compared in two ways: ids, tags and share
 * fields by canonical equivalence, titles and contents by their UTF-8 bytes. A password's tab
 * colour is also derived here, from a hash of its title.
 */
#include "Records/ItemRecords.h"

#include <QHash>

#include <limits>

// Stricter than textEqual: "é" as one code point and as "e" plus a combining accent differ here,
// so a change of form alone counts as a change.
bool utf8BytesEqual(const QString& a, const QString& b)
{
    // Identical UTF-16 gives identical UTF-8; only a difference needs the byte walk (lone
    // surrogates, which encode alike, are the case where the two tests part).
    if (a.size() == b.size() && a == b) return true;
    return a.toUtf8() == b.toUtf8();
}

// Canonical equivalence: U+00E9 and "e" followed by U+0301 decompose to the same sequence and are
// equal. The plain comparison first spares most equal texts the normalisation.
bool textEqual(const QString& a, const QString& b)
{
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_D) == b.normalized(QString::NormalizationForm_D);
}

namespace {

bool optTextEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // Absent and empty are different values; two absent ones are equal.
    if (a.has_value() != b.has_value()) return false;
    return !a || textEqual(*a, *b);
}

bool tagsEqual(const QStringList& a, const QStringList& b)
{
    // Order counts: the same tags in another order are unequal.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!textEqual(a[i], b[i])) return false;
    return true;
}

// The six fields both item kinds compare, in the order they are tested.
template <class Item>
bool itemsEqual(const Item& a, const Item& b)
{
    // Flags, creation time, trust, the decryption flag and the share fields other than sharePerm
    // are left out, so equal items can still differ in these. That is why refreshed compares the
    // share fields itself.
    return textEqual(a.id, b.id) && a.version == b.version && utf8BytesEqual(a.title, b.title)
           && a.updatedAt == b.updatedAt && optTextEqual(a.sharePerm, b.sharePerm) && tagsEqual(a.tags, b.tags);
}

template <class Item>
ShareFields shareFieldsOf(const Item& i)
{
    // Positional: the order must match the declaration of ShareFields. The leading members are all
    // optional text, so a swap would still compile.
    return ShareFields{i.shareId, i.sharePerm, i.shareOwnerNick, i.shareOwnerSafeId, i.sharedTo};
}

template <class Item>
void assignShareFields(Item& i, const ShareFields& f)
{
    i.shareId = f.shareId;
    i.sharePerm = f.sharePerm;
    i.shareOwnerNick = f.shareOwnerNick;
    i.shareOwnerSafeId = f.shareOwnerSafeId;
    i.sharedTo = f.sharedTo;
}

// No value means there is nothing to replace, either because the ids differ or because the share
// fields already match. Otherwise the result is a copy with only the share fields exchanged;
// title, version and content stay those of the opened data.
template <class Data, class Item>
std::optional<Data> refreshed(const Data& data, const Item& listed)
{
    if (!textEqual(listed.id, data.item.id)) return std::nullopt;
    const ShareFields fresh = shareFieldsOf(listed);
    if (fresh == shareFieldsOf(data.item)) return std::nullopt;
    Data copy = data;
    assignShareFields(copy.item, fresh);
    return copy;
}

template <class Item>
size_t itemHash(const Item& item, size_t seed)
{
    // Canonically equivalent ids compare equal, so they must hash alike.
    return qHashMulti(seed, item.id.normalized(QString::NormalizationForm_D), item.version);
}

}  // namespace

bool SharedToEntry::operator==(const SharedToEntry& o) const
{
    return textEqual(shareId, o.shareId) && textEqual(safeId, o.safeId) && textEqual(nick, o.nick)
           && textEqual(perm, o.perm) && textEqual(status, o.status);
}

bool ShareFields::operator==(const ShareFields& o) const
{
    if (!optTextEqual(shareId, o.shareId) || !optTextEqual(sharePerm, o.sharePerm)
        || !optTextEqual(shareOwnerNick, o.shareOwnerNick) || !optTextEqual(shareOwnerSafeId, o.shareOwnerSafeId))
        return false;
    if (sharedTo.has_value() != o.sharedTo.has_value()) return false;
    // Entries are compared in order, so a reordered list counts as a change.
    return !sharedTo || *sharedTo == *o.sharedTo;
}

bool NoteItem::operator==(const NoteItem& o) const
{
    return itemsEqual(*this, o);
}

ShareFields NoteItem::shareFields() const
{
    return shareFieldsOf(*this);
}

void NoteItem::setShareFields(const ShareFields& f)
{
    assignShareFields(*this, f);
}

// Address and username are not compared, so items that differ only there are equal; PswdData adds
// the username.
bool PswdItem::operator==(const PswdItem& o) const
{
    return itemsEqual(*this, o);
}

ShareFields PswdItem::shareFields() const
{
    return shareFieldsOf(*this);
}

void PswdItem::setShareFields(const ShareFields& f)
{
    assignShareFields(*this, f);
}

qint64 PswdItem::titleHash(const QString& title)
{
    // FNV-1a over the UTF-16 code units, then a 64-bit finaliser so that every bit depends on
    // every unit: the same value in every process and on every launch, spread over the palette.
    quint64 h = 0xcbf29ce484222325ULL;
    for (const QChar c : title) {
        // Takes the whole 16-bit unit in one step, so the result differs from a byte-wise FNV-1a.
        // The title is not normalised, so equivalent spellings can get different colours.
        h ^= c.unicode();
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return qint64(h);
}

TabColor PswdItem::tabColor() const
{
    const qint64 h = titleHash(title);
    // The one value without an absolute value takes the first colour.
    const quint64 magnitude = h == std::numeric_limits<qint64>::min() ? 0 : quint64(h < 0 ? -h : h);
    // A hash of -13 has magnitude 13 and gives colour 5. The result is 0 to 7, so TabColor must
    // cover that range, and another divisor would recolour existing tabs.
    return TabColor(int(magnitude % 8));
}

bool NoteData::operator==(const NoteData& o) const
{
    return item == o.item && utf8BytesEqual(content, o.content);
}

std::optional<NoteData> NoteData::refreshingShareFields(const NoteItem& listed) const
{
    return refreshed(*this, listed);
}

bool PswdData::operator==(const PswdData& o) const
{
    // The username is compared here because the item comparison leaves it out.
    return item == o.item && utf8BytesEqual(item.username, o.item.username) && utf8BytesEqual(password, o.password)
           && utf8BytesEqual(notes, o.notes);
}

std::optional<PswdData> PswdData::refreshingShareFields(const PswdItem& listed) const
{
    return refreshed(*this, listed);
}

size_t qHash(const NoteItem& item, size_t seed)
{
    return itemHash(item, seed);
}

size_t qHash(const PswdItem& item, size_t seed)
{
    return itemHash(item, seed);
}

// Hashes by id and version alone. Data differing only in content collides and is told apart by
// operator==; equal data still hashes alike, as hash containers require.
size_t qHash(const NoteData& data, size_t seed)
{
    return itemHash(data.item, seed);
}

size_t qHash(const PswdData& data, size_t seed)
{
    return itemHash(data.item, seed);
}
