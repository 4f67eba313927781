#pragma once

// What the sealed item cache "dec_cache.enc" holds, and the in-memory table in front of it:
// one decrypted item per file id, its searchable part, the lazily loaded table with its upsert,
// remove and delete operations, and the quarantine that keeps a file that could not be deleted
// from ever being read back. Also the trust epoch of drafts: a draft saved before the current
// trust rules is unconfirmed. GUI thread only.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVariantMap>

#include <optional>

struct LocalDecCacheEntry {
    QString u;  // a password's username; "" for notes
    QString p;  // the password; "" for notes
    QString n;  // a password's notes, or a note's content
    QString t;  // "note" or "pswd"
    qint64 v = 0;
    std::optional<QByteArray> fk;  // the file key
    std::optional<QByteArray> nd;  // the data nonce

    bool operator==(const LocalDecCacheEntry& o) const = default;
};

// The part of an entry the list search reads; no password, no key material.
struct LocalDecSearchEntry {
    QString u;
    QString n;
    QString t;
    qint64 v = 0;
    bool operator==(const LocalDecSearchEntry& o) const = default;
};

using LocalDecTable = QHash<QString, LocalDecCacheEntry>;

namespace LocalDecTableJson {
// One JSON object of file id to entry ("fk" and "nd" in padded standard base64, left out when
// absent).
QByteArray encode(const LocalDecTable& table);
// Nothing when the bytes are not such an object or any entry lacks a field or has one of the
// wrong type.
std::optional<LocalDecTable> decode(const QByteArray& json);
}  // namespace LocalDecTableJson

// The plaintext of "draft_cache.enc": one JSON object of draft key to the padded standard
// base64 of that draft record's JSON bytes.
using LocalDraftTable = QHash<QString, QByteArray>;
namespace LocalDraftTableJson {
QByteArray encode(const LocalDraftTable& table);
std::optional<LocalDraftTable> decode(const QByteArray& json);
}  // namespace LocalDraftTableJson

// The storage of the table ("dec_cache.enc" for the application).
class DecCacheDiskIO {
public:
    virtual ~DecCacheDiskIO() = default;
    // The whole table, or nothing when there is no readable one.
    virtual std::optional<LocalDecTable> read() = 0;
    virtual bool write(const LocalDecTable& table) = 0;
    // Removes the file; the error text when that failed.
    virtual std::optional<QString> remove() = 0;
    virtual bool exists() const = 0;
};

class DecCacheEntryStore {
public:
    explicit DecCacheEntryStore(DecCacheDiskIO& io) : m_io(io) {}

    std::optional<LocalDecCacheEntry> entry(const QString& fileId);
    const LocalDecTable& table();
    bool upsert(const LocalDecTable& entries);
    bool remove(const QString& fileId);
    // Forgets the table and deletes the file; false (and quarantined) when the file is still there.
    bool deleteFile();
    bool isQuarantined() const { return m_quarantined; }
    bool isLoaded() const { return m_table.has_value(); }

private:
    void load();
    DecCacheDiskIO& m_io;
    std::optional<LocalDecTable> m_table;
    bool m_quarantined = false;
};

// The trust epoch of drafts: records without "trustEpoch", or with one below it, predate the
// current trust rules.
inline constexpr qint64 currentDraftTrustEpoch = 2;
bool isUnconfirmedDraft(const QVariantMap& record);
// The epoch a new draft carries: the stored draft's own, or the current one for a brand-new
// draft when the stored drafts could be consulted, else none.
std::optional<qint64> carriedTrustEpoch(const std::optional<QVariantMap>& stored, bool consulted);
QVariantMap withTrustEpoch(const std::optional<qint64>& epoch, QVariantMap record);
