/*
 * Supplies the colours of rendered Markdown for light and dark appearance. A small table of system
 * colours feeds the palette, the colour tags and the search highlights, while the remaining
 * palette entries are fixed values chosen by the same isDark flag. Nothing is remembered about the
 * appearance: callers pass the flag each time and must ask again when it changes.
 */
#include "Notes/Markdown/MdPalette.h"

namespace MdSystemColor {

QColor get(Name name, bool isDark)
{
    struct Pair {
        QRgb light;
        QRgb dark;
    };
    // Indexed directly by the enum value, so the rows must stay in the order of Name; a new name
    // needs its row at the same position.
    static constexpr Pair kColors[] = {
        {qRgb(255, 59, 48), qRgb(255, 69, 58)},    // red
        {qRgb(255, 149, 0), qRgb(255, 159, 10)},   // orange
        {qRgb(255, 204, 0), qRgb(255, 214, 10)},   // yellow
        {qRgb(52, 199, 89), qRgb(48, 209, 88)},    // green
        {qRgb(0, 122, 255), qRgb(10, 132, 255)},   // blue
        {qRgb(175, 82, 222), qRgb(191, 90, 242)},  // purple
        {qRgb(255, 45, 85), qRgb(255, 55, 95)},    // pink
        {qRgb(142, 142, 147), qRgb(152, 152, 157)},  // gray
        {qRgb(50, 173, 230), qRgb(100, 210, 255)},   // cyan
    };
    return QColor::fromRgb(isDark ? kColors[name].dark : kColors[name].light);
}

QColor label(bool isDark)
{
    return isDark ? QColor::fromRgbF(1, 1, 1, 0.85f) : QColor::fromRgbF(0, 0, 0, 0.85f);
}

QColor accent(bool isDark)
{
    return get(blue, isDark);
}

}  // namespace MdSystemColor

namespace {

QColor rgb(double r, double g, double b, double a = 1)
{
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor grey(double white, double a = 1)
{
    return rgb(white, white, white, a);
}

// Works on its own copy of the colour and replaces the alpha rather than multiplying it, so any
// transparency the colour already had is lost.
QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

}  // namespace

MdPalette MdPalette::make(bool isDark)
{
    MdPalette p;
    p.text = isDark ? rgb(0.88, 0.88, 0.88) : MdSystemColor::label(false);
    p.heading = isDark ? rgb(0.88, 0.42, 0.46) : rgb(0.71, 0.28, 0.31);
    // Levels 4 and 5 fade the heading colour just set, so p.heading has to be assigned first;
    // level 6 drops the tint for a plain grey.
    p.heading4 = withAlpha(p.heading, 0.85);
    p.heading5 = withAlpha(p.heading, 0.7);
    p.heading6 = isDark ? grey(0.6) : grey(0.45);
    p.strong = isDark ? rgb(0.9, 0.86, 0.45) : rgb(0.55, 0.41, 0.08);
    p.muted = isDark ? grey(0.6) : grey(0.5);
    p.codeText = isDark ? rgb(0.82, 0.6, 0.4) : rgb(0.62, 0.35, 0.0);
    p.codeBg = isDark ? rgb(0.16, 0.16, 0.16) : rgb(0.96, 0.96, 0.96);
    p.codeBorder = isDark ? rgb(0.33, 0.33, 0.33) : rgb(0.8, 0.8, 0.8);
    p.link = isDark ? rgb(0.38, 0.69, 0.94) : rgb(0.04, 0.41, 0.85);
    p.checked = MdSystemColor::get(MdSystemColor::green, isDark);
    p.tableBorder = isDark ? grey(0.38) : grey(0.72);
    p.tableHeaderBg = isDark ? grey(0.18) : grey(0.93);
    p.rule = isDark ? grey(0.4, 0.6) : grey(0.6, 0.6);
    return p;
}

std::optional<QColor> markdownColor(const QString& name, bool isDark)
{
    using namespace MdSystemColor;
    const QString lower = name.toLower();
    static const struct {
        const char16_t* name;
        Name color;
    } kNames[] = {{u"red", red},       {u"orange", orange}, {u"yellow", yellow}, {u"green", green},
                  {u"blue", blue},     {u"purple", purple}, {u"pink", pink},     {u"gray", gray},
                  {u"grey", gray}};
    // Names are tried before hexadecimal, and both spellings of grey lead to one colour. Cyan has
    // no entry, so "cyan" falls through to the length test below and gives no colour.
    for (const auto& n : kNames) {
        if (lower == QStringView(n.name)) return get(n.color, isDark);
    }
    QString hex = name.startsWith(u'#') ? name.mid(1) : name;
    // The short form repeats each character: "f80" becomes "ff8800". A sign would be doubled as
    // well, so "+ff" turns into "++ffff" and fails at the second sign; signs therefore work only
    // in the six-character form.
    if (hex.size() == 3) {
        QString doubled;
        for (QChar c : hex) doubled += QString(2, c);
        hex = doubled;
    }
    if (hex.size() != 6) return std::nullopt;
    // A signed base-16 number: one optional sign, then only the digits 0-9, a-f and A-F. (A
    // general number parse would also take blanks around it and a "0x" prefix.)
    const bool negative = hex.front() == u'-';
    const qsizetype first = (negative || hex.front() == u'+') ? 1 : 0;
    long long value = 0;
    for (qsizetype i = first; i < hex.size(); ++i) {
        const char16_t c = hex[i].unicode();
        const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                   : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
    }
    // Converting a negative value to unsigned wraps modulo 2^64, which is well defined. "-00001"
    // gives -1, whose low 24 bits are ffffff, so the result is white; "+0000ff" has seven
    // characters and was already refused.
    if (negative) value = -value;
    // A sign takes one digit's place, so the value stays small; only the low 24 bits are read,
    // as the colour's three channels.
    const auto bits = static_cast<unsigned long long>(value);
    return QColor::fromRgbF(float((bits >> 16) & 0xff) / 255.0f, float((bits >> 8) & 0xff) / 255.0f,
                            float(bits & 0xff) / 255.0f, 1.0f);
}

const QColor& searchMatchColor(bool isDark)
{
    // Both variants are function-local statics because the function returns a reference, which
    // must outlive the call. They are built once, on the first call, and then shared by every
    // caller.
    static const QColor light = withAlpha(MdSystemColor::get(MdSystemColor::yellow, false), 0.78);
    static const QColor dark = withAlpha(MdSystemColor::get(MdSystemColor::yellow, true), 0.78);
    return isDark ? dark : light;
}

const QColor& searchCurrentMatchColor(bool isDark)
{
    static const QColor light = withAlpha(MdSystemColor::get(MdSystemColor::cyan, false), 0.9);
    static const QColor dark = withAlpha(MdSystemColor::get(MdSystemColor::cyan, true), 0.9);
    return isDark ? dark : light;
}

const QColor& searchMatchTextColor()
{
    static const QColor c = Qt::black;
    return c;
}

QColor mdCopiedColor(bool isDark)
{
    return withAlpha(MdSystemColor::get(MdSystemColor::green, isDark), 0.28);
}

QColor mdPlainYellow(double alpha)
{
    return QColor::fromRgbF(1, 1, 0, float(alpha));
}
