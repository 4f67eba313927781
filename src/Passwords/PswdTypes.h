#pragma once

// The value types of the password list and edits, and what the view model needs of the tag list.

#include "Packages/Tervin/PlainValue.h"
#include "Records/ItemRecords.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <vector>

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

// An edit whose merge with a newer server copy left a conflict for the user to resolve.
struct PswdMergeConflict {
    QUuid id;
    QString fileId;
    QString title;
    PswdData localData;
    PswdData remoteData;
    std::optional<QString> mergedContent;  // the merged notes; absent when no merge was tried
};

// The verdict of the check before writing a password shared with the user.
enum class SharedWriteCheck { allowed = 0, denied = 1, unconfirmed = 2 };

// The user's tag list as the password list uses it: the active tag filter, and the tag
// configuration records that every list load hands over. The tag manager installs itself at
// start-up; until then no filter is active and list loads carry their tag records nowhere.
class PswdsTagSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual std::optional<QString> activeFilter() const = 0;
    virtual void applyFileList(const std::vector<PlainMap>& list, bool isIncremental) = 0;

Q_SIGNALS:
    void activeFilterChanged();
};
