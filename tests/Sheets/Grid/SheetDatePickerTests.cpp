/*
 * Exercises the sheet date picker at three levels: its static calendar and mask helpers, a
 * standalone picker driven by mouse and key events, and a picker opened as a grid's overlay. Time
 * comes from a virtual clock, so delayed closes and the clearing of typed digits happen when a
 * test advances it, with no real waiting. In the standalone tests, signals feed a list of reported
 * texts and a count of dismissal requests, which lets a test tell an immediate report from the
 * close that follows later. The clock has to be installed before a picker is created and stay
 * installed until that picker is gone.
 */
#include "GridTestKit.h"

#include "Platform/Clock.h"
#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetDatePicker.h"
#include "Sheets/Grid/SheetGridView.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace gridtest;

// A picker on the virtual clock, shown, recording what it reports.
struct PickerFixture : ::testing::Test {
    // Noon on 10 March 2026 is "today" for the fixture tests, which is why text that yields no
    // date is expected to show month 3, and an empty date column to focus day 10.
    VirtualClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::LocalTime).toMSecsSinceEpoch()};
    std::unique_ptr<SheetCustomDatePicker> picker;
    QStringList reports;
    int dismissals = 0;

    PickerFixture() { Clock::setShared(&clock); }
    ~PickerFixture() override
    {
        // The picker goes first, while the shared clock it runs on is still installed; only then
        // is the clock withdrawn.
        picker.reset();
        Clock::setShared(nullptr);
    }
    // Each call replaces the previous picker, so a reference returned by an earlier call dangles
    // afterwards. The reports and the dismissal count carry over from one picker to the next;
    // tests that reopen reset them or look at the last entry.
    SheetCustomDatePicker& open(const QString& text, SheetFmtCat cat)
    {
        picker = std::make_unique<SheetCustomDatePicker>(text, cat);
        QObject::connect(picker.get(), &SheetCustomDatePicker::confirmed, [this](const QString& t) { reports << t; });
        QObject::connect(picker.get(), &SheetCustomDatePicker::dismissRequested, [this] { ++dismissals; });
        picker->show();
        return *picker;
    }
    void key(int k, Qt::KeyboardModifiers mods = {}, const QString& text = {})
    {
        QTest::keyClick(picker.get(), Qt::Key(k), mods);
        Q_UNUSED(text);
    }
    // The day is looked up in the month on display, so the same number hits another date once the
    // picker has moved to another month.
    void clickDay(int d) { QTest::mouseClick(picker.get(), Qt::LeftButton, {}, picker->dayRect(d).center().toPoint()); }
};

TEST(SheetDatePickerCalendar, DaysInMonthAndWeekStartPerLocale)
{
    EXPECT_EQ(SheetCustomDatePicker::daysInMonth(2024, 2), 29);
    // 1900 is divisible by 100 but not by 400, so it is no leap year; 2000 is divisible by 400 and
    // is one.
    EXPECT_EQ(SheetCustomDatePicker::daysInMonth(1900, 2), 28);
    EXPECT_EQ(SheetCustomDatePicker::daysInMonth(2000, 2), 29);
    EXPECT_EQ(SheetCustomDatePicker::daysInMonth(2026, 4), 30);
    // A year or month out of range gives 0 days instead of being clamped to a valid one.
    EXPECT_EQ(SheetCustomDatePicker::daysInMonth(0, 1), 0);
    EXPECT_EQ(SheetCustomDatePicker::daysInMonth(10000, 1), 0);
    EXPECT_EQ(SheetCustomDatePicker::daysInMonth(2026, 13), 0);
    // 1 February 2026 is a Sunday, 1 March 2026 too, 1 August 2026 a Saturday.
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale de(QLocale::German, QLocale::Germany);
    // Weekdays count from Sunday as 1, so Monday is 2. This differs from Qt::DayOfWeek, where
    // Monday is 1 and Sunday is 7.
    EXPECT_EQ(SheetCustomDatePicker::firstWeekday(us), 1);
    EXPECT_EQ(SheetCustomDatePicker::firstWeekday(de), 2);
    EXPECT_EQ(SheetCustomDatePicker::leadingBlanks(2026, 2, us), 0);
    // In a week that starts on Monday, a Sunday takes the seventh column, which leaves six blanks
    // before it.
    EXPECT_EQ(SheetCustomDatePicker::leadingBlanks(2026, 2, de), 6);
    EXPECT_EQ(SheetCustomDatePicker::leadingBlanks(2026, 8, us), 6);
    EXPECT_EQ(SheetCustomDatePicker::leadingBlanks(2026, 6, de), 0);  // a Monday
    // The picker lays its weeks out by the default locale.
    const QLocale saved;
    QLocale::setDefault(us);
    SheetCustomDatePicker feb(QStringLiteral("2026-02-05"), SheetFmtCat::date);
    EXPECT_EQ(feb.weekRows(), 4);  // 28 days starting on the first weekday
    EXPECT_EQ(feb.dayRect(1).left(), 12);
    QLocale::setDefault(de);
    SheetCustomDatePicker febDe(QStringLiteral("2026-02-05"), SheetFmtCat::date);
    // Six blanks and 28 days make 34 cells, one short of filling five rows of seven.
    EXPECT_EQ(febDe.weekRows(), 5);
    EXPECT_EQ(febDe.dayRect(1).left(), 12 + 6 * SheetCustomDatePicker::cellW);
    SheetCustomDatePicker aug(QStringLiteral("2026-08-01"), SheetFmtCat::date);
    QLocale::setDefault(us);
    SheetCustomDatePicker augUs(QStringLiteral("2026-08-01"), SheetFmtCat::date);
    // Six blanks and 31 days make 37 cells, two more than five rows hold.
    EXPECT_EQ(augUs.weekRows(), 6);  // 31 days starting on the last weekday
    // The default locale is process-wide, so leaving it changed would alter the layout seen by
    // tests that run later.
    QLocale::setDefault(saved);
}

TEST(SheetDatePickerCalendar, MaskedInput)
{
    // Digits fill the eight slots from the left and the dashes stay in place, so seven digits
    // leave just the last day slot open.
    EXPECT_EQ(SheetCustomDatePicker::maskedInput(QStringLiteral("2")), QStringLiteral("2___-__-__"));
    EXPECT_EQ(SheetCustomDatePicker::maskedInput(QStringLiteral("2026")), QStringLiteral("2026-__-__"));
    EXPECT_EQ(SheetCustomDatePicker::maskedInput(QStringLiteral("2026031")), QStringLiteral("2026-03-1_"));
    EXPECT_EQ(SheetCustomDatePicker::maskedInput(QStringLiteral("20260315")), QStringLiteral("2026-03-15"));
}

TEST_F(PickerFixture, OpeningTextsAreReadByCategory)
{
    // Text that is no valid date, such as 30 February or one with slashes, leaves the selection
    // null and shows the clock's month. Times are padded and clamped: "7:5" becomes 07 and 05,
    // "25:99" becomes 23 and 59. A time without a date in a date-time column is dropped too,
    // giving 00 and 00.
    struct Case {
        QString text;
        SheetFmtCat cat;
        QDate selection;
        int dispMonth;
        QString hour;
        QString minute;
    } cases[] = {
        {"2026-2-5", SheetFmtCat::date, QDate(2026, 2, 5), 2, "00", "00"},
        {"2026-02-30", SheetFmtCat::date, QDate(), 3, "00", "00"},
        {"2026/02/05", SheetFmtCat::date, QDate(), 3, "00", "00"},
        {"", SheetFmtCat::date, QDate(), 3, "00", "00"},
        {"2026-03-05 7:5", SheetFmtCat::dateTime, QDate(2026, 3, 5), 3, "07", "05"},
        {"2026-03-05", SheetFmtCat::dateTime, QDate(2026, 3, 5), 3, "00", "00"},
        {"09:30", SheetFmtCat::dateTime, QDate(), 3, "00", "00"},
        {"25:99", SheetFmtCat::time, QDate(), 1, "23", "59"},
        {"12", SheetFmtCat::time, QDate(), 1, "12", "00"},
    };
    for (const Case& c : cases) {
        SheetCustomDatePicker& p = open(c.text, c.cat);
        EXPECT_EQ(p.selection(), c.selection) << c.text.toStdString();
        // A time column has no month to check, so the 1 in those rows is a filler that is not
        // compared.
        if (c.cat != SheetFmtCat::time) {
            EXPECT_EQ(p.dispMonth(), c.dispMonth) << c.text.toStdString();
        }
        EXPECT_EQ(p.hourText(), c.hour) << c.text.toStdString();
        EXPECT_EQ(p.minuteText(), c.minute) << c.text.toStdString();
    }
    EXPECT_EQ(open("", SheetFmtCat::date).focusedDay(), 10);  // today
    EXPECT_EQ(open("2026-2-5", SheetFmtCat::date).focusedDay(), 5);
}

TEST_F(PickerFixture, ADayClickInADateColumnReportsAndClosesAfterTheDelay)
{
    open("2026-03-05", SheetFmtCat::date);
    clickDay(12);
    EXPECT_EQ(reports, QStringList{"2026-03-12"});
    // The report goes out with the click itself; the request to close waits for the clock.
    EXPECT_EQ(dismissals, 0);
    clock.advance(SheetCustomDatePicker::dismissDelayMs);
    EXPECT_EQ(dismissals, 1);
    // In an automatic column it reports and stays open.
    dismissals = 0;
    open("", SheetFmtCat::auto_);
    clickDay(3);
    clock.advance(1000);
    EXPECT_EQ(reports.last(), QStringLiteral("2026-03-03"));
    EXPECT_EQ(dismissals, 0);
}

// Hour and minute are normalised before every report: a day click in a date-time column used to
// send the field texts as typed, so "7:x" could reach a cell.
TEST_F(PickerFixture, DateTimeReportsNeverCarryUnnormalisedTimes)
{
    SheetCustomDatePicker& p = open("2026-03-05 10:00", SheetFmtCat::dateTime);
    // Setting the texts directly leaves them raw, so the report has to do the normalising: "7" is
    // padded to 07 and "x", not being a number, becomes 00.
    p.hourField()->setText(QStringLiteral("7"));
    p.minuteField()->setText(QStringLiteral("x"));
    clickDay(6);
    EXPECT_EQ(reports, QStringList{"2026-03-06 07:00"});
    p.hourField()->setText(QStringLiteral("99"));
    // The digits go to the picker and not to the hour field, so they build a date. This covers the
    // second way to a report, where 99 is clamped to 23.
    for (QChar c : QStringLiteral("20260320")) QTest::keyClick(picker.get(), c.toLatin1());
    EXPECT_EQ(reports.last(), QStringLiteral("2026-03-20 23:00"));
    EXPECT_EQ(dismissals, 0);
}

TEST_F(PickerFixture, TypedDigitsPickADateAndAreForgotten)
{
    SheetCustomDatePicker& p = open("", SheetFmtCat::date);
    for (QChar c : QStringLiteral("2026")) QTest::keyClick(picker.get(), c.toLatin1());
    EXPECT_EQ(p.inputBuffer(), QStringLiteral("2026"));
    clock.advance(SheetCustomDatePicker::inputResetDelayMs);
    // An unfinished entry is dropped after the reset delay without reporting anything, so the next
    // digits start a new date.
    EXPECT_EQ(p.inputBuffer(), QString());
    EXPECT_TRUE(reports.isEmpty());
    for (QChar c : QStringLiteral("20260415")) QTest::keyClick(picker.get(), c.toLatin1());
    // The eighth digit completes the date and reports it at once, with no time passing.
    EXPECT_EQ(reports, QStringList{"2026-04-15"});
    EXPECT_EQ(p.dispMonth(), 4);
    EXPECT_EQ(p.focusedDay(), 15);
    // The full entry stays readable until its own clearing delay has passed.
    EXPECT_EQ(p.inputBuffer(), QStringLiteral("20260415"));
    clock.advance(SheetCustomDatePicker::fullInputClearMs);
    EXPECT_EQ(p.inputBuffer(), QString());
    // 30 February is ignored; Delete on an empty buffer is swallowed.
    for (QChar c : QStringLiteral("20260230")) QTest::keyClick(picker.get(), c.toLatin1());
    EXPECT_EQ(reports.size(), 1);
    clock.advance(SheetCustomDatePicker::fullInputClearMs);
    QTest::keyClick(picker.get(), Qt::Key_Backspace);
    EXPECT_EQ(p.inputBuffer(), QString());
}

TEST_F(PickerFixture, ArrowKeysMoveTheFocusAcrossMonthsAndTheTitle)
{
    SheetCustomDatePicker& p = open("2026-03-03", SheetFmtCat::date);
    QTest::keyClick(picker.get(), Qt::Key_Up);
    EXPECT_EQ(p.focusMode(), SheetCustomDatePicker::FocusMode::month);
    // Moving up from the first days goes to the title instead of into February, and the focused
    // day is kept for the way back down.
    EXPECT_EQ(p.focusedDay(), 3);
    QTest::keyClick(picker.get(), Qt::Key_Down);
    EXPECT_EQ(p.focusMode(), SheetCustomDatePicker::FocusMode::day);
    // Opening again destroys the picker behind the earlier reference, so from here on the test
    // goes through the fixture's pointer.
    open("2026-03-31", SheetFmtCat::date);
    QTest::keyClick(picker.get(), Qt::Key_Right);
    EXPECT_EQ(picker->dispMonth(), 4);
    EXPECT_EQ(picker->focusedDay(), 1);
    QTest::keyClick(picker.get(), Qt::Key_Left);
    EXPECT_EQ(picker->dispMonth(), 3);
    EXPECT_EQ(picker->focusedDay(), 31);
    picker->stepMonth(1);  // March 31 -> April: day 30
    EXPECT_EQ(picker->focusedDay(), 30);
    open("0001-01-01", SheetFmtCat::date);
    QTest::keyClick(picker.get(), Qt::Key_Left);
    // Year 1 is the lower limit: the month stays at January, while the day still goes to 31, as it
    // does when Left crosses into an earlier month.
    EXPECT_EQ(picker->dispYear(), 1);
    EXPECT_EQ(picker->dispMonth(), 1);
    EXPECT_EQ(picker->focusedDay(), 31);
    // Space picks the focused day; chords with Command are left alone.
    QTest::keyClick(picker.get(), Qt::Key_Space);
    EXPECT_EQ(reports.last(), QStringLiteral("0001-01-31"));
    const int before = int(reports.size());
    QTest::keyClick(picker.get(), Qt::Key_V, KeyMap::platformModifiers(KeyMap::Command));
    QTest::keyClick(picker.get(), Qt::Key_Return, KeyMap::platformModifiers(KeyMap::Command));
    EXPECT_EQ(reports.size(), before);
}

TEST_F(PickerFixture, ReturnAndEscapeInATimeColumn)
{
    SheetCustomDatePicker& p = open("7:5", SheetFmtCat::time);
    // Opening has already turned "7:5" into 07 and 05; putting back a bare "7" makes Return do the
    // padding itself.
    p.hourField()->setText(QStringLiteral("7"));
    QTest::keyClick(picker.get(), Qt::Key_Return);
    EXPECT_EQ(reports, QStringList{"07:05"});
    EXPECT_EQ(dismissals, 0);
    clock.advance(SheetCustomDatePicker::dismissDelayMs);
    EXPECT_EQ(dismissals, 1);
    QTest::keyClick(picker.get(), Qt::Key_Escape);
    // Escape asks to close immediately, without a delay or a report. The picker can still take the
    // key after the first request because the fixture merely counts requests and does not close
    // it.
    EXPECT_EQ(dismissals, 2);
    EXPECT_EQ(reports.size(), 1);
}

// A delayed close belongs to the picker that scheduled it: a picker opened after it (on another
// cell) used to be closed by the older one's pending close.
TEST(SheetDatePickerInGrid, ADelayedCloseNeverClosesALaterPicker)
{
    VirtualClock clock;
    Clock::setShared(&clock);
    {
        SheetGridView grid;
        SheetData d = numbered(6, 3);
        SheetColCfg cfg;
        cfg.type = SheetColType::date;
        cfg.fmtCat = SheetFmtCat::date;
        // The settings are keyed by column letter: "B" is column index 1, the column of both cells
        // opened below.
        d.activeTab().meta.colCfg = QMap<QString, SheetColCfg>{{QStringLiteral("B"), cfg}};
        SheetGridView::Inputs in;
        in.sheet = d;
        grid.setInputs(in);
        grid.resize(700, 500);
        grid.show();
        QStringList log;
        QObject::connect(&grid, &SheetGridView::dateChanged, [&](int r, int, const QString& t) { log << QStringLiteral("%1 %2").arg(r).arg(t); });
        QObject::connect(&grid, &SheetGridView::overlayDismissed, [&] { log << QStringLiteral("dismissed"); });

        grid.requestOverlay({SheetGridOverlayType::date, {1, 1}});
        auto* first = qobject_cast<SheetCustomDatePicker*>(grid.popover());
        ASSERT_NE(first, nullptr);
        QTest::mouseClick(first, Qt::LeftButton, {}, first->dayRect(9).center().toPoint());
        // The single entry is the date change; the first picker's close is now pending.
        EXPECT_EQ(log.size(), 1);
        // Before the first picker's close is due, the screen opens a picker on another cell.
        grid.requestOverlay({SheetGridOverlayType::date, {3, 1}});
        auto* second = qobject_cast<SheetCustomDatePicker*>(grid.popover());
        ASSERT_NE(second, nullptr);
        ASSERT_NE(second, first);
        // Twice the delay takes the clock well past the first picker's due time. Nothing has been
        // clicked in the second one yet, so a dismissal here could only come from the first.
        clock.advance(SheetCustomDatePicker::dismissDelayMs * 2);
        EXPECT_TRUE(grid.hasOpenOverlay());
        EXPECT_EQ(grid.overlayCell(SheetGridOverlayType::date), (CellRef{3, 1}));
        EXPECT_EQ(grid.popover(), second);
        EXPECT_FALSE(log.contains(QStringLiteral("dismissed")));
        // Its own delayed close does close it.
        QTest::mouseClick(second, Qt::LeftButton, {}, second->dayRect(4).center().toPoint());
        clock.advance(SheetCustomDatePicker::dismissDelayMs);
        EXPECT_FALSE(grid.hasOpenOverlay());
        EXPECT_EQ(log.last(), QStringLiteral("dismissed"));
    }
    Clock::setShared(nullptr);
}

}  // namespace
