#pragma once

// Date display patterns of columns are Unicode date patterns ("yyyy-MM-dd", "EEE, d MMM yyyy",
// "h:mm a", and whatever other clients store). Qt writes dates with a format language of its own
// in which the same letters often mean something else ("ddd" is a weekday name, "h" is a 24-hour
// hour unless an AM/PM marker is present, every unknown letter run must be quoted). This is the
// one translation between the two; everything that writes a date with a column's pattern goes
// through it, in the fixed C locale so that names never follow the user's language.

#include <QDateTime>
#include <QString>

#include <vector>

namespace SheetQtDatePattern {

// One piece of a Unicode pattern: a run of one letter (a field), or literal text.
struct PatternPiece {
    QChar letter;  // null for literal text
    int count = 0;
    QString literal;
};

// The pieces of a Unicode pattern: quoted text ('...', '' for a quote) is literal; runs of one
// ASCII letter are fields; anything else is literal as it stands. Adjacent literals are joined.
std::vector<PatternPiece> readUnicodePattern(const QString& unicodePattern);

// The Qt format of a Unicode pattern. Fields Qt has no letter for (era, day of year, zone
// offsets, 0-11 and 1-24 hours, a 12-hour hour without an AM/PM marker, narrow names, fraction
// digits other than three, years outside 1000-9999 in a four-digit field) need the moment: with
// one they become quoted text computed from it, without one the nearest Qt field stands in.
QString toQt(const QString& unicodePattern);
QString toQt(const QString& unicodePattern, const QDateTime& moment);

// The moment in local time written with the Unicode pattern (C locale names, AM/PM).
QString format(const QDateTime& moment, const QString& unicodePattern);

}  // namespace SheetQtDatePattern
