#pragma once

// One incoming share waiting for the user's answer, as the server lists it: who shares which
// item with which permission. The session keeps the list and matches entries by share id; the
// pending shares screen shows the two display texts.

#include "Packages/Tervin/PlainValue.h"

#include <QByteArray>
#include <QString>

#include <optional>

struct SharePendingItem {
    QString shareId;
    QString fileId;
    QString ownerSafeId;
    QString ownerNickname = QStringLiteral("...");
    QString perm = QStringLiteral("r");        // "r" or "rw"
    QString fileType = QStringLiteral("note");  // "note", "password" or "sheet"
    std::optional<QByteArray> dataPlain;        // the item's plain list metadata (MessagePack)
    qint64 tsA = 0;

    // Same share with the same permission; the other fields do not count.
    bool operator==(const SharePendingItem& o) const { return shareId == o.shareId && perm == o.perm; }

    // Nothing unless "share_id", "file_id" and "owner_safe_id" are texts; other fields of another
    // type read as absent.
    static std::optional<SharePendingItem> fromMap(const PlainMap& map);

    // The item's title from its metadata, else "Password" or "Note".
    QString displayTitle() const;
    // "Read & Write" for "rw", "Read Only" for anything else.
    QString permLabel() const;
};
