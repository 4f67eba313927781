#pragma once

// Release versions as the feed writes them: numbers joined by dots ("1.4.2", "87", "2.0.10").
// Missing trailing parts count as 0, so "1.4" equals "1.4.0". A part that is not a plain number
// makes the whole text unreadable: such an entry is never taken for newer.

#include <QList>
#include <QStringView>

#include <optional>

namespace TamselVersion {

std::optional<QList<quint64>> parse(QStringView text);
// Negative, 0 or positive like a three-way compare; nothing when either side is unreadable.
std::optional<int> compare(QStringView a, QStringView b);
// True only when `candidate` reads and is strictly newer than `running`.
bool isNewer(QStringView candidate, QStringView running);

}  // namespace TamselVersion
