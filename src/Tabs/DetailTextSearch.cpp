#include "Tabs/DetailTextSearch.h"

#include <QChar>
#include <QVector>

namespace {

bool isMark(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// Case-insensitive form: upper-casing first applies the full mappings ("ß" becomes "SS"), so
// the lower-cased result folds letters whose cases differ in length.
QString fold(const QString& s)
{
    return s.normalized(QString::NormalizationForm_D).toUpper().toLower().normalized(QString::NormalizationForm_D);
}

// The folded text with, for each folded unit, the character (base and marks) of the original
// text it came from, and which folded positions start a character.
struct Folded {
    QString text;
    QVector<qsizetype> origStart;
    QVector<qsizetype> origEnd;
    QVector<bool> boundary;  // size text.size() + 1
};

Folded foldWithMap(const QString& text)
{
    Folded f;
    qsizetype i = 0;
    while (i < text.size()) {
        const qsizetype start = i;
        // One base code point followed by its combining marks.
        auto next = [&](qsizetype at, char32_t& cp) {
            if (QChar::isHighSurrogate(text[at].unicode()) && at + 1 < text.size() &&
                QChar::isLowSurrogate(text[at + 1].unicode())) {
                cp = QChar::surrogateToUcs4(text[at], text[at + 1]);
                return at + 2;
            }
            cp = text[at].unicode();
            return at + 1;
        };
        char32_t cp = 0;
        i = next(i, cp);
        while (i < text.size()) {
            char32_t mark = 0;
            const qsizetype after = next(i, mark);
            if (!isMark(mark)) break;
            i = after;
        }
        const QString piece = fold(text.mid(start, i - start));
        f.boundary.append(true);
        for (qsizetype k = 0; k < piece.size(); ++k) {
            f.text.append(piece[k]);
            f.origStart.append(start);
            f.origEnd.append(i);
            if (k > 0) f.boundary.append(false);
        }
        if (piece.isEmpty()) f.boundary.removeLast();
    }
    f.boundary.append(true);
    return f;
}

}  // namespace

QList<TextMatch> findTextMatches(const QString& text, const QString& query)
{
    QList<TextMatch> out;
    if (query.isEmpty() || text.isEmpty()) return out;
    const QString q = fold(query);
    if (q.isEmpty()) return out;
    const Folded f = foldWithMap(text);
    qsizetype from = 0;
    while (from <= f.text.size() - q.size()) {
        const qsizetype at = f.text.indexOf(q, from);
        if (at < 0) break;
        const qsizetype end = at + q.size();
        if (!f.boundary[at] || !f.boundary[end]) {
            from = at + 1;
            continue;
        }
        const qsizetype s = f.origStart[at];
        out.append({s, f.origEnd[end - 1] - s});
        from = end;
    }
    return out;
}

int matchIndexForPlacement(const QList<TextMatch>& matches, qsizetype selStart, DetailSearchPlacement placement)
{
    if (matches.isEmpty()) return 0;
    if (placement == DetailSearchPlacement::previous) {
        for (qsizetype i = matches.size() - 1; i >= 0; --i) {
            if (matches[i].start < selStart) return int(i);
        }
        return int(matches.size() - 1);
    }
    for (qsizetype i = 0; i < matches.size(); ++i) {
        if (matches[i].start >= selStart) return int(i);
    }
    return 0;
}
