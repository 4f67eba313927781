/*
 * Builds labels and buttons in one common look, adjusting text through a copy of the widget's font
 * or palette, and paints a rounded box whose fill and outline share one colour at different
 * strengths.
 */
#include "Import/Screens/ImportLook.h"

#include <QPainter>
#include <QPainterPath>

namespace importlook {

void setPointSize(QWidget* w, int pointSize, QFont::Weight weight)
{
    QFont f = w->font();
    // QFont takes no size of zero or less, so 0 keeps the size the widget has while the weight is
    // still set.
    if (pointSize > 0) f.setPointSize(pointSize);
    f.setWeight(weight);
    w->setFont(f);
}

void setTextColor(QWidget* w, const QColor& c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

void TintedBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A pen of width 1 straddles the path; the half-pixel inset keeps the whole outline inside the
    // widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor fill = m_colour;
    fill.setAlphaF(float(m_fill));
    p.fillPath(path, fill);
    if (m_line > 0) {
        QColor line = m_colour;
        line.setAlphaF(float(m_line));
        p.setPen(QPen(line, 1));
        p.drawPath(path);
    }
}

QLabel* label(const QString& text, int pointSize, QFont::Weight weight, bool secondary, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    setPointSize(l, pointSize, weight);
    // Drawn in the PlaceholderText role, which setTextColor leaves alone, so a colour set that way
    // does not show on a secondary label.
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    l->setAccessibleName(text);
    return l;
}

QPushButton* button(const QString& text, ButtonKind kind, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setAccessibleName(text);
    b->setCursor(Qt::PointingHandCursor);
    switch (kind) {
    case ButtonKind::plain: b->setFlat(true); break;
    case ButtonKind::bordered: break;
    case ButtonKind::prominent:
        // Keeps a Return pressed elsewhere in a dialog from clicking this button.
        b->setDefault(false);
        b->setAutoDefault(false);
        b->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                        " border-radius: 6px; padding: 6px 12px; }"
                                        "QPushButton:disabled { background: palette(mid); }"
                                        "QPushButton:focus { border: 1px solid palette(text); }"));
        break;
    }
    return b;
}

}  // namespace importlook
