#include "Sheets/SheetDateFmt.h"
#include "Sheets/SheetFmt.h"
#include "Sheets/SheetQtDatePattern.h"

#include <gtest/gtest.h>

#include <QLocale>

namespace {

// Tuesday, 5 March 2024, 14:07:09.250 local time.
QDateTime qtPatternMoment(int hour = 14)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, 7, 9, 250));
}

struct LocaleGuard {
    QLocale saved;
    explicit LocaleGuard(const QLocale& l) { QLocale::setDefault(l); }
    ~LocaleGuard() { QLocale::setDefault(saved); }
};

}  // namespace

// The patterns the column editor offers: each translates without the moment to a Qt format that
// writes the same text, in any user language.
TEST(SheetQtDatePattern, OfferedDateAndTimePatterns)
{
    const struct {
        const char* unicode;
        const char* qt;
        const char* shown;
    } cases[] = {
        {"yyyy-MM-dd", "yyyy'-'MM'-'dd", "2024-03-05"},
        {"M/d/yyyy", "M'/'d'/'yyyy", "3/5/2024"},
        {"d MMM yyyy", "d' 'MMM' 'yyyy", "5 Mar 2024"},
        {"MMMM d, yyyy", "MMMM' 'd', 'yyyy", "March 5, 2024"},
        {"dd/MM/yyyy", "dd'/'MM'/'yyyy", "05/03/2024"},
        {"EEE, yyyy-MM-dd", "ddd', 'yyyy'-'MM'-'dd", "Tue, 2024-03-05"},
        {"EEE, M/d/yyyy", "ddd', 'M'/'d'/'yyyy", "Tue, 3/5/2024"},
        {"EEE, d MMM yyyy", "ddd', 'd' 'MMM' 'yyyy", "Tue, 5 Mar 2024"},
        {"yyyy-MM-dd EEE", "yyyy'-'MM'-'dd' 'ddd", "2024-03-05 Tue"},
        {"M/d/yyyy EEE", "M'/'d'/'yyyy' 'ddd", "3/5/2024 Tue"},
        {"d MMM yyyy EEE", "d' 'MMM' 'yyyy' 'ddd", "5 Mar 2024 Tue"},
        {"yyyy-MM-dd (EEE)", "yyyy'-'MM'-'dd' ('ddd')'", "2024-03-05 (Tue)"},
        {"M/d/yyyy (EEE)", "M'/'d'/'yyyy' ('ddd')'", "3/5/2024 (Tue)"},
        {"d MMM yyyy (EEE)", "d' 'MMM' 'yyyy' ('ddd')'", "5 Mar 2024 (Tue)"},
        {"HH:mm", "HH':'mm", "14:07"},
        {"h:mm a", "h':'mm' 'AP", "2:07 PM"},
        {"HH:mm:ss", "HH':'mm':'ss", "14:07:09"},
    };
    const LocaleGuard german{QLocale(QLocale::German, QLocale::Germany)};
    for (const auto& c : cases) {
        const QString p = QString::fromLatin1(c.unicode);
        EXPECT_EQ(SheetQtDatePattern::toQt(p), QString::fromLatin1(c.qt)) << c.unicode;
        EXPECT_EQ(QLocale::c().toString(qtPatternMoment(), SheetQtDatePattern::toQt(p)), QString::fromUtf8(c.shown))
            << c.unicode;
        EXPECT_EQ(SheetQtDatePattern::format(qtPatternMoment(), p), QString::fromUtf8(c.shown)) << c.unicode;
        // The column display writes with the same translation.
        SheetFmt f;
        f.cat = p.contains(QLatin1Char('m')) ? SheetFmtCat::time : SheetFmtCat::date;
        (f.cat == SheetFmtCat::time ? f.timePattern : f.datePattern) = p;
        EXPECT_EQ(SheetFmt::format(SheetCellVal::text(QStringLiteral("2024-03-05 14:07:09")), f).text,
                  SheetDateFmt::format(qtPatternMoment(), p))
            << c.unicode;
    }
}

// Patterns stored by other clients: letters whose meaning differs between the two languages,
// quoted text, and fields Qt has no letter for, which come out right for the moment given.
TEST(SheetQtDatePattern, PatternsFromOtherClients)
{
    const struct {
        const char* unicode;
        int hour;
        const char* shown;
    } cases[] = {
        {"MMM d, y", 14, "Mar 5, 2024"},
        {"EEEE, MMMM d", 14, "Tuesday, March 5"},
        {"EEEEE", 14, "T"},
        {"MMMMM", 14, "M"},
        {"yy.MM.dd", 14, "24.03.05"},
        {"d 'de' MMMM", 14, "5 de March"},
        {"'o''clock' H", 14, "o'clock 14"},
        {"h:mm a", 0, "12:07 AM"},
        {"hh:mm a", 9, "09:07 AM"},
        {"h:mm", 14, "2:07"},  // 12-hour hour without a marker
        {"K:mm", 12, "0:07"},
        {"k:mm", 0, "24:07"},
        {"HH:mm:ss.SSS", 14, "14:07:09.250"},
        {"HH:mm:ss.S", 14, "14:07:09.2"},
        {"D", 14, "65"},
        {"G y", 14, "AD 2024"},
        {"ddEEE", 14, "05Tue"},  // Qt would read "ddddd" as one field
        {"yyyy-MM-dd'T'HH:mm", 14, "2024-03-05T14:07"},
        {"ap", 14, "PMp"},  // an undefined letter stands for itself
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SheetQtDatePattern::format(qtPatternMoment(c.hour), QString::fromLatin1(c.unicode)),
                  QString::fromUtf8(c.shown))
            << c.unicode;
    }
    EXPECT_EQ(SheetQtDatePattern::format(QDateTime(QDate(999, 1, 2), QTime(0, 0)), QStringLiteral("yyyy/M/d")),
              QStringLiteral("0999/1/2"));
    EXPECT_EQ(SheetQtDatePattern::format(QDateTime(QDate(999, 1, 2), QTime(0, 0)), QStringLiteral("y")),
              QStringLiteral("999"));
}
