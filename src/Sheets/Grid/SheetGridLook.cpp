/*
 * Turns a palette into the colours and fonts the grid paints with. isDark chooses between light
 * and dark variants, directly or through pick, and the fainter text colours derive from cellText
 * by lowering its alpha. Nothing is cached, so a changed palette takes effect at the next call.
 */
#include "Sheets/Grid/SheetGridLook.h"

#include <QFontDatabase>

#include <cmath>

namespace SheetGridLook {

QColor colorFromHex(const QString& text)
{
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && !text[b].isLetterOrNumber()) ++b;
    while (e > b && !text[e - 1].isLetterOrNumber()) --e;
    bool ok = false;
    // "#34C759" loses its # and reads as 0x34C759, giving 52, 199, 89; nothing left after trimming
    // fails the parse.
    const qulonglong v = QStringView(text).mid(b, e - b).toULongLong(&ok, 16);
    if (!ok) return QColor(0, 0, 0);
    return QColor(int((v >> 16) & 0xff), int((v >> 8) & 0xff), int(v & 0xff));
}

bool isDark(const QPalette& p)
{
    return p.color(QPalette::Window).lightnessF() < p.color(QPalette::WindowText).lightnessF();
}

static QColor pick(const QPalette& p, QRgb light, QRgb dark)
{
    // fromRgb ignores the alpha byte, so the six-digit constants come out opaque.
    return QColor::fromRgb(isDark(p) ? dark : light);
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(float(alpha));
    return c;
}

QColor surface(const QPalette& p) { return pick(p, 0xfcfeff, 0x1C2240); }
QColor gridLine(const QPalette& p) { return pick(p, 0xa0a0a0, 0x2C3459); }
QColor cellText(const QPalette& p) { return isDark(p) ? Qt::white : Qt::black; }
QColor cellTextOn(const QColor& fill)
{
    const auto lum = [](const QColor& c) {
        // Undoes the sRGB gamma of one channel, since luminance must be summed from linear light.
        const auto ch = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    // Contrast with black is (L + 0.05) / 0.05, with white 1.05 / (L + 0.05): equal at L = 0.179.
    return lum(fill) > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}
QColor headerText(const QPalette& p) { return withAlpha(cellText(p), 0.7); }
QColor headerTint(const QPalette& p) { return isDark(p) ? withAlpha(Qt::white, 0.1) : withAlpha(Qt::black, 0.2); }
QColor dimSymbol(const QPalette& p) { return withAlpha(cellText(p), 0.3); }
QColor accent(const QPalette& p) { return p.color(QPalette::Active, QPalette::Highlight); }
QColor red(const QPalette& p) { return pick(p, 0xFF3B30, 0xFF453A); }
QColor green(const QPalette& p) { return pick(p, 0x34C759, 0x30D158); }
QColor orange(const QPalette& p) { return pick(p, 0xFF9500, 0xFF9F0A); }
QColor yellow(const QPalette& p) { return pick(p, 0xFFCC00, 0xFFD60A); }

QFont font(double pixelSize, QFont::Weight weight, bool mono)
{
    QFont f = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    // Rounds half up, 12.5 to 13, and keeps 1 as the minimum because Qt rejects sizes of zero or
    // below.
    f.setPixelSize(std::max(1, int(pixelSize + 0.5)));
    f.setWeight(weight);
    return f;
}

}  // namespace SheetGridLook
