/*
 * Paints one line of text with its search hits marked. The hits are computed when the text or the
 * tokens are set and only read while painting, so whatever changes either input must recompute
 * them before the repaint. The text goes through a QTextLayout because single character ranges
 * need their own colours.
 */
#include "App/ListSearchHighlightedTextV.h"

#include "App/ColorHelpers.h"

#include <QPainter>
#include <QTextLayout>

ListSearchHighlightedTextV::ListSearchHighlightedTextV(QString text, QStringList searchTokens, QWidget* parent)
    : QWidget(parent), m_text(std::move(text)), m_tokens(std::move(searchTokens))
{
    setObjectName(QStringLiteral("ListSearchHighlightedTextV"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_hits = searchHighlights(m_text, m_tokens);
}

void ListSearchHighlightedTextV::setText(const QString& text)
{
    m_text = text;
    m_hits = searchHighlights(m_text, m_tokens);
    updateGeometry();
    update();
}

void ListSearchHighlightedTextV::setSearchTokens(const QStringList& tokens)
{
    m_tokens = tokens;
    m_hits = searchHighlights(m_text, m_tokens);
    // Highlighting changes only colours, so unlike setText this needs no new geometry.
    update();
}

QColor ListSearchHighlightedTextV::highlightBackground(const QPalette& palette)
{
    QColor c = AppPalette::yellow().resolve(palette);
    c.setAlphaF(0.78f);
    return c;
}

QSize ListSearchHighlightedTextV::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + 2, fm.height()};
}

QSize ListSearchHighlightedTextV::minimumSizeHint() const
{
    // Zero width lets a layout squeeze the row as far as it likes; the text is then clipped, not
    // elided.
    return {0, QFontMetrics(font()).height()};
}

void ListSearchHighlightedTextV::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QTextLayout layout(m_text, font());
    QList<QTextLayout::FormatRange> formats;
    QTextCharFormat hit;
    hit.setBackground(highlightBackground(palette()));
    hit.setForeground(QColor(Qt::black));
    for (const SearchHit& h : m_hits) formats.append({int(h.start), int(h.length), hit});
    layout.setFormats(formats);
    QTextOption opt;
    opt.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(opt);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Far wider than a row, so the line isn't laid out to the widget's width and the clip
    // rectangle cuts it.
    if (line.isValid()) line.setLineWidth(1e6);
    layout.endLayout();
    p.setPen(palette().color(QPalette::WindowText));
    p.setClipRect(rect());
    layout.draw(&p, QPointF(0, (height() - (line.isValid() ? line.height() : 0)) / 2.0));
}

#include "moc_ListSearchHighlightedTextV.cpp"
