/*
 * Checks how fmtTime words an instant relative to a given now and zone, or to the shared clock,
 * and that hideScrollBg lets the parent's colour through an editor.
 */
#include "SupportFixture.h"

#include "Support/HideScrollBg.h"
#include "Support/TixTime.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

// Turns a wall-clock time in the given zone into seconds since the epoch, the unit fmtTime takes.
qint64 at(int y, int mo, int d, int h, int mi, const QTimeZone& zone)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), zone).toSecsSinceEpoch();
}

}  // namespace

TEST(FmtTime, TodayYesterdayOrDateInTheLocalZone)
{
    const QTimeZone utc = QTimeZone::utc();
    const QDateTime now(QDate(2024, 3, 5), QTime(10, 0), utc);
    struct Row {
        qint64 t;
        const char* expected;
    } rows[] = {
        {at(2024, 3, 5, 9, 5, utc), "Today 09:05"},
        {at(2024, 3, 5, 0, 0, utc), "Today 00:00"},
        {at(2024, 3, 5, 23, 59, utc), "Today 23:59"},  // later today still reads today
        {at(2024, 3, 4, 23, 59, utc), "Yesterday 23:59"},
        {at(2024, 3, 4, 0, 0, utc), "Yesterday 00:00"},
        {at(2024, 3, 3, 14, 20, utc), "03-03 14:20"},
        {at(2023, 3, 3, 14, 20, utc), "03-03 14:20"},  // another year: no year shown
        {at(2024, 3, 6, 8, 0, utc), "03-06 08:00"},    // tomorrow
    };
    for (const Row& r : rows) EXPECT_EQ(fmtTime(r.t, now, utc), QString::fromUtf8(r.expected)) << r.expected;

    // The same instants judged in a zone eight hours ahead of UTC.
    const QTimeZone taipei("Asia/Taipei");
    // The zone comes from the system's time zone data; without it the two checks below would mean
    // nothing.
    ASSERT_TRUE(taipei.isValid());
    // 23:30 UTC on 4 March is 07:30 on 5 March in Taipei, where now is 18:00 the same day.
    EXPECT_EQ(fmtTime(at(2024, 3, 4, 23, 30, utc), now, taipei), QStringLiteral("Today 07:30"));
    EXPECT_EQ(fmtTime(at(2024, 3, 4, 15, 59, utc), now, taipei), QStringLiteral("Yesterday 23:59"));
}

TEST(FmtTime, ReadsNowFromTheSharedClock)
{
    // Clock and instant are both built in the machine's own zone, so the expected texts don't
    // depend on where the test runs.
    mvtest::VirtualClockScope clock(QDateTime(QDate(2024, 3, 5), QTime(12, 0)).toMSecsSinceEpoch());
    const qint64 nineFive = QDateTime(QDate(2024, 3, 5), QTime(9, 5)).toSecsSinceEpoch();
    EXPECT_EQ(fmtTime(nineFive), QStringLiteral("Today 09:05"));
    clock->advance(24 * 3600 * 1000);
    EXPECT_EQ(fmtTime(nineFive), QStringLiteral("Yesterday 09:05"));
}

TEST(HideScrollBg, TheBoxColourShowsThroughTheEditor)
{
    QWidget box;
    box.setAutoFillBackground(true);
    QPalette p = box.palette();
    p.setColor(QPalette::Window, QColor(10, 200, 30));
    box.setPalette(p);
    auto* layout = new QVBoxLayout(&box);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* plain = new QPlainTextEdit(&box);
    auto* hidden = new QPlainTextEdit(&box);
    layout->addWidget(plain);
    layout->addWidget(hidden);
    hideScrollBg(hidden);
    box.resize(200, 200);
    const QImage image = box.grab().toImage();
    const QColor boxColour(10, 200, 30);
    // The untouched editor is the control: it shows that an editor normally covers the box, so the
    // match below is due to hideScrollBg.
    EXPECT_NE(image.pixelColor(plain->geometry().center()), boxColour);
    EXPECT_EQ(image.pixelColor(hidden->geometry().center()), boxColour);
}
