#pragma once

// The item records that detail tabs carry, and the unlock state their placeholders follow.
//
// These are the records library's value types. Until that library is part of the build they are
// declared here with exactly the fields and equality the tabs rely on; when it lands this header
// only includes its headers.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// True when both strings have exactly the same UTF-8 bytes (no Unicode normalization).
bool utf8BytesEqual(const QString& a, const QString& b);
// Ordinary text equality: strings that differ only in Unicode normalization are equal.
bool textEqual(const QString& a, const QString& b);

enum class MetadataTrust { verified, quarantined, unverified };

struct SharedToEntry {
    QString shareId;
    QString safeId;
    QString nick;
    QString perm;
    QString status;
    friend bool operator==(const SharedToEntry&, const SharedToEntry&);
};

// The sharing part of an item.
struct ShareFields {
    std::optional<QString> shareId;
    std::optional<QString> sharePerm;
    std::optional<QString> shareOwnerNick;
    std::optional<QString> shareOwnerSafeId;
    std::optional<QList<SharedToEntry>> sharedTo;
    friend bool operator==(const ShareFields&, const ShareFields&);
};

struct NoteItem {
    QString id;
    QString title;
    double createdAt = 0;  // seconds since 1970
    double updatedAt = 0;
    qint64 version = 0;
    QStringList flags;
    std::optional<QString> subtype;  // "sheet" marks a spreadsheet
    QStringList tags;
    std::optional<QString> shareId;
    std::optional<QString> sharePerm;  // "r": shared with the user read-only
    std::optional<QString> shareOwnerNick;
    std::optional<QString> shareOwnerSafeId;
    std::optional<QList<SharedToEntry>> sharedTo;
    bool isDecFailed = false;
    MetadataTrust metadataTrust = MetadataTrust::unverified;

    bool isSheet() const { return subtype && *subtype == QLatin1String("sheet"); }
    ShareFields shareFields() const;
    void setShareFields(const ShareFields& f);
    // Equal on id, version, title (bytes), updatedAt, sharePerm and tags; nothing else.
    friend bool operator==(const NoteItem&, const NoteItem&);
};

struct PswdItem {
    QString id;
    QString title;
    QString username;
    QString url;
    double createdAt = 0;
    double updatedAt = 0;
    qint64 version = 0;
    QStringList flags;
    QStringList tags;
    std::optional<QString> shareId;
    std::optional<QString> sharePerm;
    std::optional<QString> shareOwnerNick;
    std::optional<QString> shareOwnerSafeId;
    std::optional<QList<SharedToEntry>> sharedTo;
    bool isDecFailed = false;
    MetadataTrust metadataTrust = MetadataTrust::unverified;

    ShareFields shareFields() const;
    void setShareFields(const ShareFields& f);
    friend bool operator==(const PswdItem&, const PswdItem&);
};

struct NoteData {
    NoteItem item;
    QString content;
    QVariantMap fileKeyData;  // never compared

    // A copy carrying the listed item's share fields, or nothing when the ids differ or the
    // share fields already agree.
    std::optional<NoteData> refreshingShareFields(const NoteItem& listed) const;
    friend bool operator==(const NoteData&, const NoteData&);
};

struct PswdData {
    PswdItem item;
    QString password;
    QString notes;
    QVariantMap fileKeyData;

    std::optional<PswdData> refreshingShareFields(const PswdItem& listed) const;
    friend bool operator==(const PswdData&, const PswdData&);
};

// The eight title colours of item tabs, in palette order.
enum class ItemColor { blue, green, orange, purple, red, pink, indigo, teal };

// The tab colour of a title: a string hash that is the same on every launch, its absolute value
// modulo 8.
ItemColor titleColor(const QString& title);

// The state of the unlock key that the phone releases.
enum class UnlockFailure { denied, timeout, other };

struct UnlockState {
    enum class Kind { failed, idle, waiting, unlocked };
    Kind kind = Kind::idle;
    UnlockFailure failure = UnlockFailure::other;  // meaningful only when failed

    static UnlockState idle() { return {}; }
    static UnlockState waiting() { return {Kind::waiting, UnlockFailure::other}; }
    static UnlockState unlocked() { return {Kind::unlocked, UnlockFailure::other}; }
    static UnlockState failed(UnlockFailure f) { return {Kind::failed, f}; }
    bool isFailed() const { return kind == Kind::failed; }
    friend bool operator==(const UnlockState& a, const UnlockState& b)
    {
        return a.kind == b.kind && (a.kind != Kind::failed || a.failure == b.failure);
    }
};
