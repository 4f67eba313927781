/*
 * Rates a password by adding points for its length in visible characters and for the character
 * classes it contains, then maps the total to one of four steps.
 */
#include "Passwords/Editor/PswdStrength.h"

#include <QStringView>
#include <QTextBoundaryFinder>

namespace PswdStrength {

int perceivedLength(const QString& text)
{
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

Rating rating(const QString& text)
{
    const int n = perceivedLength(text);
    int score = (n >= 8 ? 1 : 0) + (n >= 12 ? 1 : 0);
    bool lower = false, upper = false, digit = false, symbol = false;
    for (const char32_t c : QStringView(text).toUcs4()) {
        const QChar::Category cat = QChar::category(c);
        lower = lower || cat == QChar::Letter_Lowercase;
        upper = upper || cat == QChar::Letter_Uppercase;
        digit = digit || cat == QChar::Number_DecimalDigit;
        // Below 0x80 the cast to char16_t loses nothing; a larger code point could be cut down to
        // a listed symbol.
        symbol = symbol || (c < 0x80 && symbols.contains(QChar(char16_t(c))));
    }
    score += int(lower) + int(upper) + int(digit) + int(symbol);
    // "Passw0rd" has 8 characters and three classes: 1 + 3 = 4, Fair.
    if (score <= 3) return {score, 1, "Weak", QColor(Qt::red)};
    if (score == 4) return {score, 2, "Fair", QColor(255, 149, 0)};
    if (score == 5) return {score, 3, "Good", QColor(0, 122, 255)};
    return {score, 4, "Strong", QColor(52, 199, 89)};
}

}  // namespace PswdStrength
