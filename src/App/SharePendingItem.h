#pragma once

// One incoming share waiting for the user's answer, as the list sync reports it. The share
// screens add their own fields later; the session keeps and matches these by share id.

#include "Packages/Tervin/PlainValue.h"

#include <QString>

#include <optional>

struct SharePendingItem {
    QString shareId;
    QString fileId;
    QString ownerSafeId;
    QString ownerNickname;
    QString perm;
    QString fileType;
    QByteArray dataPlain;
    std::optional<double> tsA;
    bool operator==(const SharePendingItem&) const = default;

    // Nothing unless "share_id", "file_id" and "owner_safe_id" are present (text or integer).
    static std::optional<SharePendingItem> fromMap(const PlainMap& map);
};
