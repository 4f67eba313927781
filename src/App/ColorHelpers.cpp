/*
 * Reads colours out of hexadecimal text and builds the application's two palettes. Parsing trims
 * the text, skips a prefix, gathers digits into one number and splits its low 24 bits into
 * channels. The dark palette starts from the light one and overrides roles group by group, so a
 * role it leaves out keeps its light() value. Dark or light is judged from a palette's own
 * colours, and adaptive colours resolve through that same test.
 */
#include "App/ColorHelpers.h"

#include <QGuiApplication>
#include <QStyle>
#include <QStyleFactory>

#include <limits>
#include <memory>

namespace {

// Letters of any script count, so a leading non-hex letter is not trimmed and ends the digit loop
// at once, giving black.
bool keeps(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

QColor rgb(int r, int g, int b)
{
    return QColor(r, g, b);
}

}  // namespace

QColor colorFromHex(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !keeps(text[begin])) ++begin;
    while (end > begin && !keeps(text[end - 1])) --end;
    qsizetype i = begin;
    // The digit after the x is required, so "0x" alone is read as the single digit 0. Checking for
    // three characters first keeps text[i + 2] in range.
    if (end - i >= 3 && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') && hexDigit(text[i + 2]) >= 0)
        i += 2;

    quint64 value = 0;
    bool anyDigit = false;
    bool overflow = false;
    for (; i < end; ++i) {
        const int d = hexDigit(text[i]);
        if (d < 0) break;
        anyDigit = true;
        // Tested before the shift, while the top four bits can still be seen. Leading zeros never
        // trigger it, however many there are.
        if (value > (std::numeric_limits<quint64>::max() >> 4)) overflow = true;
        value = (value << 4) | quint64(d);
    }
    if (!anyDigit) return QColor(0, 0, 0);
    // A saturated number has all low bits set, so overlong text gives white.
    if (overflow) value = std::numeric_limits<quint64>::max();
    // "#1C2240" gives 28, 34, 64. Short forms are not expanded: "#fff" is 0x000fff, so 0, 15, 255.
    // With eight digits the first two are dropped.
    return QColor::fromRgb(int((value >> 16) & 0xff), int((value >> 8) & 0xff), int(value & 0xff));
}

bool isDarkPalette(const QPalette& palette)
{
    // Equal lightness counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

QColor AdaptiveColor::resolve() const
{
    return resolve(QGuiApplication::palette());
}

namespace AppPalette {

QPalette light()
{
    // The created style belongs to the caller and is null when Fusion is unavailable; the palette
    // is a copy that outlives it.
    std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = fusion ? fusion->standardPalette() : QPalette();
    p.setColor(QPalette::Highlight, accent().light);
    p.setColor(QPalette::Link, accent().light);
    return p;
}

QPalette dark()
{
    QPalette p = light();
    const QColor window = rgb(36, 36, 38);
    const QColor base = rgb(28, 28, 30);
    const QColor text = rgb(235, 235, 240);
    const QColor button = rgb(58, 58, 60);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, text);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, rgb(44, 44, 46));
        p.setColor(g, QPalette::Text, text);
        p.setColor(g, QPalette::Button, button);
        p.setColor(g, QPalette::ButtonText, text);
        p.setColor(g, QPalette::ToolTipBase, rgb(58, 58, 60));
        p.setColor(g, QPalette::ToolTipText, text);
        p.setColor(g, QPalette::PlaceholderText, rgb(142, 142, 147));
        p.setColor(g, QPalette::BrightText, Qt::white);
        p.setColor(g, QPalette::Light, rgb(72, 72, 74));
        p.setColor(g, QPalette::Midlight, rgb(62, 62, 64));
        p.setColor(g, QPalette::Mid, rgb(152, 152, 157));
        p.setColor(g, QPalette::Dark, rgb(20, 20, 22));
        p.setColor(g, QPalette::Shadow, Qt::black);
        p.setColor(g, QPalette::Highlight, accent().dark);
        p.setColor(g, QPalette::HighlightedText, Qt::white);
        p.setColor(g, QPalette::Link, accent().dark);
    }
    // The loop above skips the Disabled group, which gets the same backgrounds but dimmer text
    // here.
    p.setColor(QPalette::Disabled, QPalette::Window, window);
    p.setColor(QPalette::Disabled, QPalette::Base, base);
    p.setColor(QPalette::Disabled, QPalette::Button, button);
    p.setColor(QPalette::Disabled, QPalette::WindowText, rgb(120, 120, 125));
    p.setColor(QPalette::Disabled, QPalette::Text, rgb(120, 120, 125));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, rgb(120, 120, 125));
    return p;
}

bool systemPrefersDark(const QPalette& platformPalette)
{
    // Pass the platform's palette, not one built here: dark() would answer true whatever the
    // desktop asks for.
    return isDarkPalette(platformPalette);
}

AdaptiveColor accent()
{
    return {rgb(0, 122, 255), rgb(10, 132, 255)};
}
AdaptiveColor green()
{
    return {rgb(52, 199, 89), rgb(48, 209, 88)};
}
AdaptiveColor red()
{
    return {rgb(255, 59, 48), rgb(255, 69, 58)};
}
AdaptiveColor orange()
{
    return {rgb(255, 149, 0), rgb(255, 159, 10)};
}
AdaptiveColor yellow()
{
    return {rgb(255, 204, 0), rgb(255, 214, 10)};
}
AdaptiveColor gray()
{
    return {rgb(142, 142, 147), rgb(152, 152, 157)};
}

}  // namespace AppPalette
