#pragma once

// The value types in which the client holds its items: a note or spreadsheet and a password as
// listed, their decrypted forms, and the sharing fields. Plain values: copies are independent
// and nothing refers back to a manager.
//
// Equality is part of the contract (views decide from it whether a shown item changed): items
// compare a fixed subset of their fields, some texts byte for byte as UTF-8 and others as text,
// which treats canonically equivalent strings (precomposed and decomposed accents) as equal.
// The decryption context is never compared. Items hash by id and version.

#include "Records/MetadataTrust.h"
#include "Packages/Tervin/PlainValue.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// True when both strings have exactly the same UTF-8 bytes.
bool utf8BytesEqual(const QString& a, const QString& b);
// Ordinary text equality: canonically equivalent strings are equal.
bool textEqual(const QString& a, const QString& b);

// Seconds since 1970-01-01 UTC; the stand-in for an absent time sorts before every real date.
using PointInTime = double;
constexpr PointInTime distantPast = -62135769600.0;

struct SharedToEntry {
    QString shareId;
    QString safeId;
    QString nick;
    QString perm;
    QString status;

    bool operator==(const SharedToEntry& o) const;
};

struct ShareFields {
    std::optional<QString> shareId;
    std::optional<QString> sharePerm;
    std::optional<QString> shareOwnerNick;
    std::optional<QString> shareOwnerSafeId;
    // Absent and empty are different values.
    std::optional<QList<SharedToEntry>> sharedTo;

    bool operator==(const ShareFields& o) const;
};

// The accent colours of password tabs, in palette order.
enum class TabColor { blue, green, orange, purple, red, pink, indigo, teal };

struct NoteItem {
    QString id;
    QString title;
    PointInTime createdAt = distantPast;
    PointInTime updatedAt = distantPast;
    qint64 version = 1;
    QStringList flags;
    std::optional<QString> subtype;
    QStringList tags;
    std::optional<QString> shareId;
    std::optional<QString> sharePerm;
    std::optional<QString> shareOwnerNick;
    std::optional<QString> shareOwnerSafeId;
    std::optional<QList<SharedToEntry>> sharedTo;
    bool isDecFailed = false;
    MetadataTrust metadataTrust = MetadataTrust::unverified;

    // A spreadsheet rather than a Markdown note.
    bool isSheet() const { return subtype && *subtype == QLatin1String("sheet"); }
    bool operator==(const NoteItem& o) const;
    ShareFields shareFields() const;
    void setShareFields(const ShareFields& f);
};

struct PswdItem {
    QString id;
    QString title;
    QString username;
    QString url;
    PointInTime createdAt = distantPast;
    PointInTime updatedAt = distantPast;
    qint64 version = 1;
    QStringList flags;
    QStringList tags;
    std::optional<QString> shareId;
    std::optional<QString> sharePerm;
    std::optional<QString> shareOwnerNick;
    std::optional<QString> shareOwnerSafeId;
    std::optional<QList<SharedToEntry>> sharedTo;
    bool isDecFailed = false;
    MetadataTrust metadataTrust = MetadataTrust::unverified;

    bool operator==(const PswdItem& o) const;
    ShareFields shareFields() const;
    void setShareFields(const ShareFields& f);

    // A stable hash of the title (the same in every process), its absolute value modulo 8.
    TabColor tabColor() const;
    static qint64 titleHash(const QString& title);
};

struct NoteData {
    NoteItem item;
    QString content;      // Markdown, or the spreadsheet's JSON text
    PlainMap fileKeyData; // {"fk": file key, "nd": data nonce}; never compared, never shown

    bool operator==(const NoteData& o) const;
    // A copy carrying `listed`'s share fields, or nothing when the ids differ or the share
    // fields are already equal.
    std::optional<NoteData> refreshingShareFields(const NoteItem& listed) const;
};

struct PswdData {
    PswdItem item;
    QString password;
    QString notes;
    PlainMap fileKeyData;

    bool operator==(const PswdData& o) const;
    std::optional<PswdData> refreshingShareFields(const PswdItem& listed) const;
};

size_t qHash(const NoteItem& item, size_t seed = 0);
size_t qHash(const PswdItem& item, size_t seed = 0);
size_t qHash(const NoteData& data, size_t seed = 0);
size_t qHash(const PswdData& data, size_t seed = 0);
