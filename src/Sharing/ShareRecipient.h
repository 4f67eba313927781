#pragma once

// One recipient of an item the user shares with others, as the server lists it: the share, who
// it goes to and with which permission, and whether it still waits for the recipient's answer.

#include "Packages/Tervin/PlainValue.h"

#include <QString>

#include <optional>

struct ShareRecipient {
    QString shareId;
    QString safeId;  // empty when the server names none
    QString nick;
    QString perm;    // "r" or "rw"; other codes are kept as sent
    QString status;  // "pending" until the recipient accepts

    bool operator==(const ShareRecipient&) const = default;

    bool isPending() const { return status == QLatin1String("pending"); }

    // One element of a "share_recipients" list: nothing unless "share_id" (text or integer),
    // "nick", "perm" and "status" (texts) are present.
    static std::optional<ShareRecipient> fromMap(const PlainMap& map);
};

// "Read & Write" for "rw", "Read Only" for every other code.
QString sharePermLabel(const QString& perm);
