/*
 * Keeps the full line in m_line and lets the label's own text be a shortened copy, refitted
 * whenever the line, the width or the font changes.
 */
#include "Items/Views/ElidedLineV.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextDocument>

#include <algorithm>

ElidedLineV::ElidedLineV(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

void ElidedLineV::setLine(const QString& line)
{
    m_line = line;
    setAccessibleName(line);
    fitLine();
    // The size hints depend on m_line, so the layout is told even when the shown text stays the
    // same.
    updateGeometry();
}

QSize ElidedLineV::sizeHint() const
{
    const QMargins m = contentsMargins();
    // Measured on the whole line: measured on the shortened text, a label once cut would not ask
    // for its width back.
    return {fontMetrics().horizontalAdvance(m_line) + m.left() + m.right(), QLabel::sizeHint().height()};
}

QSize ElidedLineV::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    // A line shorter than the sample, such as "Hi", asks only for its own width.
    const int least = std::min(fontMetrics().horizontalAdvance(m_line), fontMetrics().horizontalAdvance(QStringLiteral("Mm…")));
    return {least + m.left() + m.right(), QLabel::minimumSizeHint().height()};
}

void ElidedLineV::resizeEvent(QResizeEvent* e)
{
    QLabel::resizeEvent(e);
    fitLine();
}

void ElidedLineV::changeEvent(QEvent* e)
{
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange) fitLine();
}

void ElidedLineV::fitLine()
{
    const int room = contentsRect().width();
    // Before its first layout the label has no room yet: it holds the whole line.
    const QString shown = testAttribute(Qt::WA_Resized) || isVisible()
                              ? fontMetrics().elidedText(m_line, Qt::ElideRight, room)
                              : m_line;
    // Skipping an equal text spares needless layout work on a resize.
    if (text() != shown) QLabel::setText(shown);
    // A tooltip that looks like markup would be drawn as markup: outside text is shown as written.
    const QString tip = Qt::mightBeRichText(m_line) ? QStringLiteral("<p style='white-space:pre'>%1</p>").arg(m_line.toHtmlEscaped())
                                                    : m_line;
    setToolTip(shown == m_line ? QString() : tip);
}

#include "moc_ElidedLineV.cpp"
