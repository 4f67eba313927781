/*
 * Measures and paints one tag as a capsule and a tag list as a row of capsules with a count, then
 * wraps each painter in a widget. Measuring and painting share the label, font and padding
 * helpers, so a chip painted at its measured size shows its whole text. TagChip keeps a copy of
 * its tag and takes selection from the checked state. TagChipsRow keeps only ids and asks its
 * manager for the tags whenever it measures or paints; tagsChanged leads to refresh. It holds the
 * manager by reference, so the manager must outlive it.
 */
#include "Tags/Views/TagChip.h"

#include "Tabs/OutsideText.h"
#include "Tags/TagsMgr.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace TagChipPaint {

namespace {

// Left, top, right, bottom. Both size and paint use these values, so compact text gets 12 pixels
// of extra width and 4 of height in either step.
QMargins padding(bool compact)
{
    return compact ? QMargins(6, 2, 6, 2) : QMargins(8, 4, 8, 4);
}

}  // namespace

QString label(const QString& name, bool initialOnly)
{
    if (!initialOnly || name.isEmpty()) return initialOnly ? QString() : name;
    // Cutting at a grapheme boundary keeps a base letter and its combining marks together.
    // Upper-casing comes after the cut and can lengthen the text: "work" gives "W", while a
    // leading "ß" gives "SS".
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
    const qsizetype end = graphemes.toNextBoundary();
    return name.left(end > 0 ? end : name.size()).toUpper();
}

QFont font(const QFont& base, bool compact)
{
    return compact ? TagLook::font(base, 10, QFont::Medium) : TagLook::font(base, 10);
}

// The selected flag has no effect on the size, so toggling a chip never calls for a new layout. A
// compact text 20.3 pixels wide is rounded up to 21 and gives a chip 33 wide.
QSize size(const Tag& tag, TagChipLook look, const QFont& base)
{
    const QFontMetrics fm(font(base, look.compact));
    const QString text = label(tag.name, look.initialOnly);
    const QMargins pad = padding(look.compact);
    // The exact (fractional) width, rounded up: a width rounded down makes the painter elide.
    const int width = int(std::ceil(QFontMetricsF(font(base, look.compact)).horizontalAdvance(text)));
    return {width + pad.left() + pad.right(), fm.height() + pad.top() + pad.bottom()};
}

void paint(QPainter& p, const QRectF& r, const Tag& tag, TagChipLook look, const QFont& base)
{
    const QColor c = TagLook::color(tag.color);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // Half the height as radius turns the short ends into half circles.
    const double radius = r.height() / 2;
    capsule.addRoundedRect(r, radius, radius);
    QColor fill = c;
    fill.setAlphaF(look.selected ? 1.0f : 0.16f);
    p.fillPath(capsule, fill);
    if (!look.selected) {
        QColor edge = c;
        edge.setAlphaF(0.35f);
        p.setPen(QPen(edge, 0.5));
        p.setBrush(Qt::NoBrush);
        p.drawPath(capsule);
    }
    // The clip comes after the outline: set earlier, it would cut off the outer half of the
    // stroke, which is centred on the path.
    p.setClipPath(capsule);
    p.setFont(font(base, look.compact));
    p.setPen(look.selected ? QColor(Qt::white) : c);
    const QMargins pad = padding(look.compact);
    // Taking off the padding that size added leaves the text its measured width: 33 becomes 21 for
    // a compact chip. In a narrower rectangle the text is elided to what remains.
    const QRectF text = r.adjusted(pad.left(), pad.top(), -pad.right(), -pad.bottom());
    const QString shown = label(tag.name, look.initialOnly);
    p.drawText(text, Qt::AlignCenter | Qt::TextSingleLine,
               QFontMetrics(p.font()).elidedText(shown, Qt::ElideRight, int(std::ceil(text.width()))));
    p.restore();
}

}  // namespace TagChipPaint

namespace TagChipsRowPaint {

namespace {

// Shared by size and paint, so the count takes the width that was reserved for it.
QFont countFont(const QFont& base)
{
    return TagLook::font(base, 10, QFont::Medium);
}

}  // namespace

QString countText(const QList<Tag>& tags, int maxVisible)
{
    // A negative limit counts as zero. Five tags with a limit of 3 give "+2"; with a limit of -1
    // they give "+5". The room available to paint plays no part.
    const qsizetype hidden = tags.size() - std::max(0, maxVisible);
    return hidden > 0 ? QStringLiteral("+%1").arg(hidden) : QString();
}

QSize size(const QList<Tag>& tags, int maxVisible, bool initialOnly, const QFont& base)
{
    if (tags.isEmpty()) return {0, 0};
    int w = 0, h = 0, n = 0;
    const TagChipLook look{false, true, initialOnly};
    for (qsizetype i = 0; i < std::min<qsizetype>(tags.size(), std::max(0, maxVisible)); ++i) {
        const QSize s = TagChipPaint::size(tags.at(i), look, base);
        // The gap goes before every chip but the first. Chips of 30 and 40 with a count of 14 make
        // 30 + 4 + 40 + 4 + 14 = 92.
        w += (n++ ? spacing : 0) + s.width();
        h = std::max(h, s.height());
    }
    if (const QString count = countText(tags, maxVisible); !count.isEmpty()) {
        const QFontMetrics fm(countFont(base));
        // With a limit of zero no chip was added, so the count stands without a leading gap.
        w += (n ? spacing : 0) + fm.horizontalAdvance(count);
        h = std::max(h, fm.height());
    }
    return {w, h};
}

void paint(QPainter& p, const QRect& r, const QList<Tag>& tags, int maxVisible, bool initialOnly,
           const QPalette& palette, const QFont& base)
{
    if (tags.isEmpty()) return;
    const TagChipLook look{false, true, initialOnly};
    // Everything stays inside the room given: a chip that does not fit is cut short with its
    // name elided, and what would follow it is left out; one too narrow for even an ellipsis
    // between its ends is not drawn.
    const double end = r.left() + r.width();
    // The width of a compact chip holding just an ellipsis, the narrowest that a shortened chip
    // may get.
    const double least = TagChipPaint::size(Tag{{}, QStringLiteral("…"), {}, 0}, {false, true, false}, base).width();
    double x = r.left();
    for (qsizetype i = 0; i < std::min<qsizetype>(tags.size(), std::max(0, maxVisible)); ++i) {
        const QSize s = TagChipPaint::size(tags.at(i), look, base);
        const double width = std::min<double>(s.width(), end - x);
        // A chip that is naturally narrower than least must fit whole. With least at 22, a chip of
        // 60 is shortened into a room of 40 but dropped at 15; a chip of 18 is dropped at 17.
        if (width < std::min<double>(s.width(), least)) return;
        const QRectF chip(x, r.top() + (r.height() - s.height()) / 2.0, width, s.height());
        TagChipPaint::paint(p, chip, tags.at(i), look, base);
        // A shortened chip has used up the room, so the count is left out as well.
        if (width < s.width()) return;
        x += s.width() + spacing;
    }
    if (const QString count = countText(tags, maxVisible); !count.isEmpty()) {
        // The count is drawn whole or not at all, since a clipped number would mislead. In a
        // rectangle of the measured width, the remaining room equals its advance exactly.
        if (QFontMetrics(countFont(base)).horizontalAdvance(count) > end - x) return;
        p.save();
        p.setFont(countFont(base));
        p.setPen(TagLook::dimmed(palette.color(QPalette::WindowText)));
        p.drawText(QRectF(x, r.top(), std::max(0.0, r.right() + 1 - x), r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, count);
        p.restore();
    }
}

QString accessibleText(const QList<Tag>& tags)
{
    if (tags.isEmpty()) return {};
    QStringList names;
    // Names every tag passed in, including those that the row folds into its count.
    for (const Tag& t : tags) names << t.name;
    return QCoreApplication::translate("Tags", "Tags: %1").arg(names.join(QStringLiteral(", ")));
}

}  // namespace TagChipsRowPaint

// ---- TagChip ---------------------------------------------------------------------------------

TagChip::TagChip(Tag tag, TagChipLook look, QWidget* parent)
    : QAbstractButton(parent), m_tag(std::move(tag)), m_compact(look.compact), m_initialOnly(look.initialOnly)
{
    // Checkable has to be set first: setChecked does nothing on a button that is not checkable.
    setCheckable(true);
    setChecked(look.selected);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    refreshTexts();
}

void TagChip::setTag(const Tag& tag)
{
    m_tag = tag;
    // Text, accessible name and tooltip are derived from the tag, so they are renewed before the
    // layout and the painting are asked to follow. The checked state stays as it was.
    refreshTexts();
    updateGeometry();
    update();
}

TagChipLook TagChip::look() const
{
    return {isChecked(), m_compact, m_initialOnly};
}

void TagChip::refreshTexts()
{
    setText(TagChipPaint::label(m_tag.name, m_initialOnly));
    setAccessibleName(m_tag.name);
    // A tooltip reads markup in its text: a name that looks like markup is shown escaped.
    const QString tip = m_initialOnly ? m_tag.name : QString();
    setToolTip(OutsideText::toolTip(tip));
}

QSize TagChip::sizeHint() const
{
    // Inside the class, font() is the widget's own font; the chip's size and weight are applied to
    // it by TagChipPaint.
    return TagChipPaint::size(m_tag, look(), font());
}

void TagChip::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    TagChipPaint::paint(p, QRectF(rect()), m_tag, look(), font());
    if (hasFocus()) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.setBrush(Qt::NoBrush);
        // The inset is half the pen width of 1.5, so the ring's stroke stays inside the widget
        // instead of being cut at its edge.
        const QRectF r = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }
}

void TagChip::changeEvent(QEvent* e)
{
    // The hint depends on the font, so the layout must ask for it again.
    if (e->type() == QEvent::FontChange) updateGeometry();
    QAbstractButton::changeEvent(e);
}

// ---- TagChipsRow ------------------------------------------------------------------------------

TagChipsRow::TagChipsRow(TagsMgr& tags, QStringList tagIds, int maxVisible, bool initialOnly, QWidget* parent)
    : QWidget(parent), m_mgr(tags), m_ids(std::move(tagIds)), m_maxVisible(maxVisible), m_initialOnly(initialOnly)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(&m_mgr, &TagsMgr::tagsChanged, this, &TagChipsRow::refresh);
    refresh();
}

void TagChipsRow::setTagIds(const QStringList& ids)
{
    m_ids = ids;
    refresh();
}

QList<Tag> TagChipsRow::shownTags() const
{
    return m_mgr.tags(m_ids);
}

void TagChipsRow::refresh()
{
    const QList<Tag> tags = shownTags();
    setAccessibleName(TagChipsRowPaint::accessibleText(tags));
    // A renamed, added or removed tag can change the row's width, so a repaint alone would leave
    // the old size in place.
    updateGeometry();
    update();
}

QSize TagChipsRow::sizeHint() const
{
    return TagChipsRowPaint::size(shownTags(), m_maxVisible, m_initialOnly, font());
}

void TagChipsRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    TagChipsRowPaint::paint(p, rect(), shownTags(), m_maxVisible, m_initialOnly, palette(), font());
}

#include "moc_TagChip.cpp"
