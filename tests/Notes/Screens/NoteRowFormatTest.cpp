// What the note screens derive from a note without widgets: relative ages, position shortcuts,
// the empty list's texts, the detail's actions, dates and item link, and the trimming a save
// applies.

#include "Notes/Screens/NoteRowFormat.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

namespace {

using namespace NoteRowFormat;

// Checks the plain functions that turn a note into the words and choices a screen shows, without a
// view model or widget. Two small builders supply the data: one makes a note whose share fields
// are given or left out, the other makes the recipients such a note may carry. Tests put inputs
// beside expected results in a local table or compare directly. An absent share id marks the
// user's own note, and relative ages get the current time as an argument, so they do not depend on
// the machine's clock.
NoteItem shared(std::optional<QString> shareId, std::optional<QString> nick, std::optional<QString> perm,
                std::optional<QList<SharedToEntry>> to = std::nullopt)
{
    NoteItem i;
    i.id = QStringLiteral("n1");
    i.shareId = std::move(shareId);
    i.shareOwnerNick = std::move(nick);
    i.sharePerm = std::move(perm);
    // Filled in even when there is no share id, so the link checks can tell that the owner's safe
    // is used just for a note shared in.
    i.shareOwnerSafeId = QStringLiteral("owner-safe");
    i.sharedTo = std::move(to);
    return i;
}

// The nick also forms both ids: "a" gives "s-a" and "safe-a", so different nicks give distinct
// entries.
SharedToEntry to(const char* nick, const char* perm = "rw")
{
    return SharedToEntry{QStringLiteral("s-") + nick, QStringLiteral("safe-") + nick, nick, perm, QStringLiteral("ok")};
}

}  // namespace

TEST(NoteRowFormatTest, RelativeAges)
{
    // The current time is in milliseconds while note dates are in seconds, hence the division:
    // 1'800'000'000'000 ms becomes 1'800'000'000 s.
    const qint64 now = 1'800'000'000'000;
    const double nowS = double(now) / 1000.0;
    // Worked out at run time because the month name and the local day depend on the machine's
    // locale and time zone.
    const QString mediumOfWeekAgo =
        QLocale().toString(QDateTime::fromMSecsSinceEpoch(now - 604'800'000).date(), QStringLiteral("MMM d, yyyy"));
    struct Case {
        PointInTime date;
        QString expected;
    };
    // The rows sit on both sides of a unit change, and parts of a unit are dropped: 3'599 s is 59
    // min., 3'600 s is 1 hr., and 604'799 s is still 6 days.
    const Case cases[] = {
        {distantPast, "Unknown"},
        {nowS + 3'600, "Just now"},  // a date in the future
        {nowS - 59, "Just now"},
        {nowS - 60, "1 min. ago"},
        {nowS - 3'599, "59 min. ago"},
        {nowS - 3'600, "1 hr. ago"},
        {nowS - 86'400, "1 day ago"},
        {nowS - 604'799, "6 days ago"},
        {nowS - 604'800, mediumOfWeekAgo},
    };
    for (const Case& c : cases) EXPECT_EQ(relativeTime(c.date, now), c.expected) << c.date;
}

TEST(NoteRowFormatTest, PositionShortcutsAndEmptyTexts)
{
    for (int i = 0; i < 12; ++i) {
        // Positions count from zero and shortcuts from one: 0 to 8 give 1 to 9, while 9, 10 and 11
        // get none.
        EXPECT_EQ(shortcutNumber(i, true), i < 9 ? std::optional<int>(i + 1) : std::nullopt) << i;
        EXPECT_EQ(shortcutNumber(i, false), std::nullopt) << i;
    }
    struct Case {
        bool filter, search;
        const char *symbol, *title, *subtitle;
    };
    // The four combinations of filter and search. With a tag filter on, its symbol and title win
    // over those of the search, and the search changes just the subtitle.
    const Case cases[] = {
        {true, true, "tag", "No matching items", "Nothing matches the tag filter and search"},
        {true, false, "tag", "No matching items", "Nothing matches the tag filter"},
        {false, true, "magnifyingglass", "No notes found", "Try adjusting your search terms"},
        {false, false, "note.text", "No notes yet", "Click + to add your first note"},
    };
    for (const Case& c : cases) {
        const EmptyTexts t = emptyTexts(c.filter, c.search);
        EXPECT_EQ(t.symbol, c.symbol);
        EXPECT_EQ(t.title, c.title);
        EXPECT_EQ(t.subtitle, c.subtitle);
        EXPECT_EQ(t.showsClearFilter, c.filter);
    }
}

TEST(NoteRowFormatTest, WhatADetailOffers)
{
    // An own note that differs from the first case below in the failure flag alone, so losing Edit
    // can come from nothing else.
    NoteItem decFailed = shared(std::nullopt, std::nullopt, std::nullopt);
    decFailed.isDecFailed = true;
    struct Case {
        const char* name;
        NoteItem item;
        bool ownerBadge, recipients, share, exit, edit;
    };
    // Only an explicit "r" stops editing a readable note; a missing permission does not. A missing
    // owner nick removes the badge, but the note is still one to exit rather than delete.
    const Case cases[] = {
        {"own, never shared", shared(std::nullopt, std::nullopt, std::nullopt), false, false, true, false, true},
        {"own, shared out", shared(std::nullopt, std::nullopt, std::nullopt, QList{to("a")}), false, true, true, false, true},
        {"shared in read-only", shared("sh", "Ann", "r"), true, false, false, true, false},
        {"shared in without a permission", shared("sh", "Ann", std::nullopt), true, false, false, true, true},
        {"shared in, owner unknown", shared("sh", std::nullopt, "rw"), false, false, false, true, true},
        {"own, failed to decrypt", decFailed, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DetailActions a = detailActions(c.item);
        EXPECT_EQ(a.ownerBadge, c.ownerBadge);
        EXPECT_EQ(a.recipientBadges, c.recipients);
        EXPECT_EQ(a.share, c.share);
        EXPECT_EQ(a.destructiveIsExit, c.exit);
        EXPECT_EQ(a.edit, c.edit);
    }
}

TEST(NoteRowFormatTest, ItemLinksDatesAndTrimming)
{
    EXPECT_EQ(itemLink(shared("sh", "Ann", "r"), QStringLiteral("me")), QStringLiteral("mirvanta://item/owner-safe/n1"));
    EXPECT_EQ(itemLink(shared(std::nullopt, std::nullopt, std::nullopt), QStringLiteral("me")),
              QStringLiteral("mirvanta://item/me/n1"));
    // With neither an owner nor a safe of one's own, the safe's place in the link stays empty,
    // which leaves the double slash.
    EXPECT_EQ(itemLink(shared(std::nullopt, std::nullopt, std::nullopt), std::nullopt), QStringLiteral("mirvanta://item//n1"));
    EXPECT_EQ(detailDate(distantPast), QStringLiteral("Unknown"));
    // Compared by inequality because the written date varies with locale and time zone.
    EXPECT_NE(detailDate(1'700'000'000), QStringLiteral("Unknown"));
    // The header line may break only between its two parts: no plain space inside either.
    const QStringList parts = detailDatesLine(1'700'000'000, 1'700'086'400).split(QStringLiteral("  ·  "));
    // Stops here if the separator is not found exactly once, since parts[1] is read below.
    ASSERT_EQ(parts.size(), 2);
    for (const QString& part : parts) EXPECT_FALSE(part.contains(u' ')) << part.toStdString();
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("Updated:")));

    struct Case {
        QString in, out;
    };
    // Trimming covers the no-break and em spaces as well as blanks and tabs, and it stops at a
    // line break: "  \n  " loses the spaces on both sides and keeps "\n". Spaces between words
    // stay.
    const Case cases[] = {
        {" \tword\t ", "word"},
        {QStringLiteral("\u00a0a b\u2003"), "a b"},
        {"\nbody\n", "\nbody\n"},
        {"  \n  ", "\n"},
        {"\t \u00a0", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(trimHorizontal(c.in), c.out) << c.in.toStdString();
}
