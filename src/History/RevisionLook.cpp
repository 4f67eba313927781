/*
 * Supplies the colours, fixed-width font and line-drawn symbols of the revision views, with small
 * widgets built on them. Colours are worked out from a widget's palette at the time of the call,
 * so symbols and dividers pick up a new palette when they next paint. The label differs: it stores
 * its colour in its own palette and must work it out again when the palette or parent changes.
 */
#include "History/RevisionLook.h"

#include "Tabs/TabLook.h"

#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace RevisionLook {

// Judges by the window background, where a lightness under one half counts as dark; without a
// widget the default palette decides.
bool isDark(const QWidget* w)
{
    return (w ? w->palette() : QPalette()).color(QPalette::Window).lightnessF() < 0.5;
}

QColor green(const QWidget* w)
{
    return isDark(w) ? QColor(0x30, 0xd1, 0x58) : QColor(0x28, 0xa7, 0x45);
}

QColor red(const QWidget* w)
{
    return isDark(w) ? QColor(0xff, 0x45, 0x3a) : QColor(0xff, 0x3b, 0x30);
}

QColor orange()
{
    return TabLook::orange();
}

QColor separator(const QWidget* w)
{
    return TabLook::withAlpha(TabLook::primary(w), 0.25);
}

QFont mono(const QWidget* w, double pointSize)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(pointSize);
    (void)w;
    return f;
}

// Draws in a centred square as wide as the shorter side of r. Names not handled here go to TabLook
// with the same rectangle, colour and line width.
void paintSymbol(QPainter& p, const QRectF& r, const QString& name, const QColor& color)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const double s = std::min(r.width(), r.height());
    // Lines grow with the symbol but never get thinner than 1.2: size 28 gives 2, size 14 would
    // give 1 and is raised.
    const double lw = std::max(1.2, s / 14.0);
    p.setPen(QPen(color, lw, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The box is inset by one line width on each side so that strokes along its edge stay within
    // the square. Size 28 leaves a box from 2 to 26.
    const QRectF b(r.center().x() - s / 2 + lw, r.center().y() - s / 2 + lw, s - 2 * lw, s - 2 * lw);
    // Shapes are given as fractions of the box, (0, 0) being its top left and (1, 1) its bottom
    // right.
    const auto at = [&](double fx, double fy) { return QPointF(b.left() + fx * b.width(), b.top() + fy * b.height()); };
    if (name == QLatin1String("checkmark.circle")) {
        p.drawEllipse(b);
        p.drawPolyline(QPolygonF{at(0.28, 0.52), at(0.44, 0.68), at(0.74, 0.34)});
    } else if (name == QLatin1String("clock.arrow.circlepath")) {
        // Qt counts angles in sixteenths of a degree, anticlockwise from three o'clock. The arc
        // runs from 110 to 400 degrees, leaving a gap of 70 degrees at the upper right.
        p.drawArc(b, 110 * 16, 290 * 16);
        p.drawPolyline(QPolygonF{at(0.5, 0.28), at(0.5, 0.52), at(0.66, 0.62)});
        p.drawPolyline(QPolygonF{at(0.05, 0.2), at(0.16, 0.36), at(0.32, 0.26)});
    } else if (name == QLatin1String("exclamationmark.triangle") || name == QLatin1String("exclamationmark.shield")) {
        QPainterPath path;
        if (name == QLatin1String("exclamationmark.triangle")) {
            path.moveTo(at(0.5, 0.05));
            path.lineTo(at(0.97, 0.92));
            path.lineTo(at(0.03, 0.92));
        } else {
            path.moveTo(at(0.5, 0.02));
            path.lineTo(at(0.9, 0.16));
            path.cubicTo(at(0.9, 0.62), at(0.72, 0.86), at(0.5, 0.98));
            path.cubicTo(at(0.28, 0.86), at(0.1, 0.62), at(0.1, 0.16));
        }
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(at(0.5, 0.36), at(0.5, 0.62));
        // The round cap makes this single point a dot as wide as the line.
        p.drawPoint(at(0.5, 0.76));
    } else if (name == QLatin1String("doc.text")) {
        QPainterPath path;
        path.moveTo(at(0.2, 0.02));
        path.lineTo(at(0.62, 0.02));
        path.lineTo(at(0.82, 0.22));
        path.lineTo(at(0.82, 0.98));
        path.lineTo(at(0.2, 0.98));
        path.closeSubpath();
        p.drawPath(path);
        for (double y : {0.42, 0.58, 0.74}) p.drawLine(at(0.34, y), at(0.68, y));
    } else if (name == QLatin1String("person")) {
        p.drawEllipse(QRectF(at(0.32, 0.04), at(0.68, 0.42)));
        QPainterPath path;
        path.moveTo(at(0.08, 0.96));
        path.cubicTo(at(0.1, 0.56), at(0.9, 0.56), at(0.92, 0.96));
        path.closeSubpath();
        p.drawPath(path);
    } else if (name == QLatin1String("key")) {
        p.drawEllipse(QRectF(at(0.04, 0.3), at(0.42, 0.68)));
        p.drawLine(at(0.42, 0.49), at(0.96, 0.49));
        p.drawLine(at(0.8, 0.49), at(0.8, 0.7));
        p.drawLine(at(0.66, 0.49), at(0.66, 0.64));
    } else {
        TabLook::paintSymbol(p, r, name, color, lw);
    }
    p.restore();
}

}  // namespace RevisionLook

RevisionSymbol::RevisionSymbol(QString name, int size, QWidget* parent)
    : QWidget(parent), m_name(std::move(name)), m_size(size)
{
    setFixedSize(size, size);
    // Mouse events pass to the widget beneath, so a symbol placed on a clickable parent does not
    // block it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RevisionSymbol::setSymbol(const QString& name)
{
    if (m_name == name) return;
    m_name = name;
    update();
}

void RevisionSymbol::setColor(const QColor& c)
{
    m_color = c;
    update();
}

void RevisionSymbol::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // While no colour is set, the secondary colour is looked up at each paint and so follows the
    // palette.
    RevisionLook::paintSymbol(p, QRectF(rect()), m_name, m_color.isValid() ? m_color : TabLook::secondary(this));
}

RevisionLabel::RevisionLabel(const QString& text, Tone tone, double opacity, QWidget* parent)
    : QLabel(text, parent), m_tone(tone), m_opacity(opacity)
{
    // Plain text keeps Qt from detecting markup in the string and rendering it.
    setTextFormat(Qt::PlainText);
    applyTone();
}

void RevisionLabel::applyTone()
{
    // The colour comes from the surrounding palette; the label's own holds only the result.
    const QWidget* from = parentWidget() ? parentWidget() : this;
    const QColor base = m_tone == Tone::primary ? TabLook::primary(from) : TabLook::secondary(from);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, TabLook::withAlpha(base, m_opacity));
    // setPalette sends a PaletteChange to this label before it returns; without the flag,
    // changeEvent would call back into here endlessly.
    m_applying = true;
    setPalette(pal);
    m_applying = false;
}

void RevisionLabel::changeEvent(QEvent* e)
{
    QLabel::changeEvent(e);
    // A new parent counts as well, since the colour is derived from the parent's palette.
    if (!m_applying && (e->type() == QEvent::PaletteChange || e->type() == QEvent::ParentChange)) applyTone();
}

// At full opacity the divider fixes itself at one pixel high and stretches sideways; a fainter one
// leaves its size to whoever places it.
RevisionDivider::RevisionDivider(QWidget* parent, double opacity) : QWidget(parent), m_opacity(opacity)
{
    if (opacity >= 1.0) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void RevisionDivider::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), m_opacity >= 1.0 ? RevisionLook::separator(this)
                                        : TabLook::withAlpha(RevisionLook::separator(this), m_opacity));
}

#include "moc_RevisionLook.cpp"
