#pragma once

// One stored version of a record as the server lists it ("file_revisions", each row already
// light-decrypted and tagged with its trust verdict), read leniently: a row without a usable id
// or version is dropped, everything else falls back to a harmless value.

#include "Packages/Tervin/PlainValue.h"
#include "Records/ItemRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

struct RevisionItem {
    QString id;
    qint64 ver = 0;
    PointInTime mtime = distantPast;
    std::optional<QByteArray> encDiff;  // the stored change of this version, still encrypted
    bool isVerified = false;            // only verified versions may be restored

    // The id of the entry a pane adds for the current version when the server lists none.
    static inline const QString currentId = QStringLiteral("__current__");

    // The stored diff and the verdict are not part of an entry's identity.
    bool operator==(const RevisionItem& o) const { return id == o.id && ver == o.ver && mtime == o.mtime; }

    static std::optional<RevisionItem> fromRecord(const PlainMap& record);
    // The readable entries, highest version first; equal versions keep the server's order.
    static QList<RevisionItem> list(const std::vector<PlainMap>& records);
};
