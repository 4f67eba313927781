/*
 * Turns a note's fields into the texts and switches the note screens show, without widgets or
 * stored state. Dates are seconds since the epoch while the current time comes in milliseconds, so
 * the two are converted before they are compared, and a date equal to distantPast reads as
 * unknown. A present shareId marks a note as shared in, which decides both the actions offered and
 * the Safe id put into the link.
 */
#include "Notes/Screens/NoteRowFormat.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>

namespace NoteRowFormat {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("NotesView", text);
}

bool isHorizontalSpace(QChar c)
{
    // The tab needs its own test because Unicode files it under control characters; the category
    // test also takes in the no-break space.
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

}  // namespace

QString relativeTime(PointInTime date, qint64 nowMs)
{
    if (date == distantPast) return tr("Unknown");
    const double elapsed = double(nowMs) / 1000.0 - date;
    if (elapsed < 60) return tr("Just now");
    if (elapsed < 604'800) {
        // Units are cut off, not rounded: 5,399 s is 1 hr. and 172,799 s is 1 day. At 604,800 s,
        // exactly seven days, the calendar date takes over.
        const qint64 s = qint64(elapsed);
        if (s < 3'600) return tr("%1 min. ago").arg(s / 60);
        if (s < 86'400) return tr("%1 hr. ago").arg(s / 3'600);
        const qint64 days = s / 86'400;
        return (days == 1 ? tr("1 day ago") : tr("%1 days ago").arg(days));
    }
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(date * 1000.0));
    return QLocale().toString(at.date(), QStringLiteral("MMM d, yyyy"));
}

std::optional<int> shortcutNumber(int position, bool showShortcuts)
{
    if (!showShortcuts || position < 0 || position >= 9) return std::nullopt;
    return position + 1;
}

EmptyTexts emptyTexts(bool hasTagFilter, bool hasSearchText)
{
    // The tag filter wins when a search is active too, because its texts come with the button that
    // clears the filter.
    if (hasTagFilter)
        return {QStringLiteral("tag"), tr("No matching items"),
                hasSearchText ? tr("Nothing matches the tag filter and search") : tr("Nothing matches the tag filter"),
                true};
    if (hasSearchText)
        return {QStringLiteral("magnifyingglass"), tr("No notes found"), tr("Try adjusting your search terms"), false};
    return {QStringLiteral("note.text"), tr("No notes yet"), tr("Click + to add your first note"), false};
}

DetailActions detailActions(const NoteItem& item)
{
    DetailActions a;
    a.sharedIn = item.shareId.has_value();
    a.ownerBadge = a.sharedIn && item.shareOwnerNick.has_value();
    a.recipientBadges = !a.sharedIn && item.sharedTo && !item.sharedTo->isEmpty();
    a.share = !a.sharedIn;
    a.destructiveIsExit = a.sharedIn;
    // An absent permission differs from "r", so a note without one can be edited; a note that
    // failed to decrypt cannot, whatever its permission.
    a.edit = item.sharePerm != std::optional<QString>(QStringLiteral("r")) && !item.isDecFailed;
    return a;
}

QString detailDate(PointInTime date)
{
    if (date == distantPast) return tr("Unknown");
    const QLocale locale;
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(date * 1000.0));
    return locale.toString(at.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" ")
           + locale.toString(at.time(), QLocale::ShortFormat);
}

QString itemLink(const NoteItem& item, const std::optional<QString>& currSafeId)
{
    // A note shared in does not fall back on the current Safe id; an unknown owner leaves that
    // segment empty.
    const QString owner = item.shareId ? item.shareOwnerSafeId.value_or(QString()) : currSafeId.value_or(QString());
    return QStringLiteral("mirvanta://item/") + owner + QLatin1Char('/') + item.id;
}

QString trimHorizontal(const QString& text)
{
    qsizetype from = 0;
    // One past the last character kept. For a tab, a space, "a b", a line break and a space, from
    // ends at 2 and to at 6, which leaves "a b" and the line break.
    qsizetype to = text.size();
    while (from < to && isHorizontalSpace(text.at(from))) ++from;
    while (to > from && isHorizontalSpace(text.at(to - 1))) --to;
    return text.mid(from, to - from);
}

QString detailDatesLine(PointInTime created, PointInTime updated)
{
    const auto whole = [](QString part) { return part.replace(QLatin1Char(' '), QChar(0x00A0)); };
    return whole(QCoreApplication::translate("NoteDetailView", "Created: %1").arg(detailDate(created))) + QStringLiteral("  ·  ")
           + whole(QCoreApplication::translate("NoteDetailView", "Updated: %1").arg(detailDate(updated)));
}

}  // namespace NoteRowFormat
