#pragma once

// What the note screens show of a note that is pure computation: the relative age of a row, the
// row's position shortcut, the empty-list texts, the actions a detail view offers, the detail's
// dates and the item link it copies, and the trimming a save applies. Headless, so the rules are
// tested without widgets. (Sharing badges are decided by the sharing views.)

#include "Records/ItemRecords.h"

#include <QString>

#include <optional>

namespace NoteRowFormat {

// "Unknown" for the distant past, "Just now" under a minute (and for any future date), an
// abbreviated relative age under seven days, else the medium date without time.
QString relativeTime(PointInTime date, qint64 nowMs);

// The Command-digit shortcut of the row at `position` (1 ... 9), or nothing.
std::optional<int> shortcutNumber(int position, bool showShortcuts);

// The empty list's symbol name, title and subtitle.
struct EmptyTexts {
    QString symbol;
    QString title;
    QString subtitle;
    bool showsClearFilter = false;
};
EmptyTexts emptyTexts(bool hasTagFilter, bool hasSearchText);

// What a note's detail view offers.
struct DetailActions {
    bool sharedIn = false;
    bool ownerBadge = false;       // shared in, owner nick known
    bool recipientBadges = false;  // own note with recipients
    bool share = false;            // the Share button and its popover
    bool destructiveIsExit = false;  // "Exit Share" instead of "Delete"
    bool edit = false;             // Edit and its shortcut
};
DetailActions detailActions(const NoteItem& item);

// "Unknown" for the distant past, else the medium date with the short time.
QString detailDate(PointInTime date);
// The detail header's line "Created: …  ·  Updated: …". Each part keeps its words together, so a
// narrow header breaks the line only between the two parts, never inside a date or time.
QString detailDatesLine(PointInTime created, PointInTime updated);
// The link that names the item: the owner's Safe id for a note shared in, the current one for
// an own note (empty when unknown).
QString itemLink(const NoteItem& item, const std::optional<QString>& currSafeId);

// The text without tabs and space separators at both ends; line breaks stay.
QString trimHorizontal(const QString& text);

}  // namespace NoteRowFormat
