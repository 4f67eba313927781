#pragma once

// The value types of the password list and edits.

#include "Records/ItemRecords.h"
#include "Records/ItemWrites.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

// One row of the grouped password list: the passwords of one registrable domain (or one
// password without a link, keyed by its id).
struct PswdGroup {
    QString id;          // the group key
    QString rootDomain;  // the same key
    QStringList unionTagIds;  // every tag of any member in the whole list, first appearance first
    QList<PswdItem> items;    // the members that pass the filters, newest first
    PointInTime latestUpdatedAt = distantPast;

    friend bool operator==(const PswdGroup&, const PswdGroup&) = default;
};

// The six form values of a password edit.
struct PswdEditSnapshot {
    QString title;
    QString url;
    QString username;
    QString password;
    QString notes;
    QStringList tags;

    friend bool operator==(const PswdEditSnapshot&, const PswdEditSnapshot&) = default;
    static PswdEditSnapshot of(const PswdData& d)
    {
        return {d.item.title, d.item.url, d.item.username, d.password, d.notes, d.item.tags};
    }
};

// The fields of a password edit whose change made here and a different one made on another
// device are never merged into one text of conflict blocks: the user name and the password hold
// one value each, and the notes, where both changed the same lines, are offered whole.
enum class PswdChoiceField { username, password, notes };

// The values of those fields that another device set while the user changed them too: the form
// holds the user's value, and the other device's waits here until the user chooses.
struct PswdEditChoices {
    std::optional<QString> username;
    std::optional<QString> password;
    std::optional<QString> notes;

    bool isEmpty() const { return !username && !password && !notes; }
    std::optional<QString>& of(PswdChoiceField f)
    {
        return f == PswdChoiceField::username ? username : f == PswdChoiceField::password ? password : notes;
    }
    const std::optional<QString>& of(PswdChoiceField f) const { return const_cast<PswdEditChoices*>(this)->of(f); }
    friend bool operator==(const PswdEditChoices&, const PswdEditChoices&) = default;
};

// An edit whose merge with a newer server copy left a conflict for the user to resolve.
struct PswdMergeConflict {
    QUuid id;
    QString fileId;
    QString title;
    PswdData localData;
    PswdData remoteData;
    std::optional<QString> mergedContent;  // the merged notes; absent when no merge was tried
};


// The outcome of a list load: `loaded` is false exactly when the server request failed;
// `fullIds` holds the ids of a fresh full server list that was applied.
struct PswdLoadResult {
    bool loaded = false;
    std::optional<QSet<QString>> fullIds;
};
