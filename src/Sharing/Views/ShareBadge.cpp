/*
 * Turns an item's share fields into small value specs and measures, draws and describes them as an
 * outlined badge or as the wider "Shared by" row. A badge spec is first translated into an
 * OutlinedBadge, and one pair of size and paint functions handles that form, so a delegate and
 * ShareBadgeView get the same picture. Measuring and painting are separate passes that repeat the
 * same paddings, gaps and fonts; a change to one must be made in the other, or text is cut or
 * misplaced. The widgets hold only their spec, and setSpec() refreshes accessible name, geometry
 * and pixels together.
 */
#include "Sharing/Views/ShareBadge.h"

#include "Sharing/ShareRecipient.h"
#include "Tabs/TabLook.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

// Looks the text up in the "Sharing" translation context; without a translation it comes back as
// written. Placeholders such as %1 must be filled in after the lookup, since the unfilled text is
// the key.
QString shareBadgeUiText(const char* text)
{
    return QCoreApplication::translate("Sharing", text);
}

QFont textFont(const QFont& base)
{
    return TagLook::font(base, 9);
}
QFont safeIdFont(const QFont& base)
{
    return TagLook::font(base, 9, QFont::Bold, true);
}
constexpr int kSymbol = 10;  // the 9-point symbols' box
// Separates the symbol, the texts and the trailing symbol. Both size() and paint() step by it.
constexpr int kGap = 3;

QColor blue()
{
    return TabLook::itemColor(ItemColor::blue);
}

// Primary text at 70 %: white-ish on a dark palette, black-ish on a light one.
QColor softPrimary(const QPalette& pal)
{
    QColor c = pal.color(QPalette::WindowText);
    c.setAlphaF(0.7f);
    return c;
}

}  // namespace

// Incoming is tested first, so an item that has a share id and an owner nick as well as `sharedTo`
// entries shows its owner. A missing permission becomes "r", which also makes the lock appear.
std::optional<ShareBadgeSpec> shareBadgeSpec(const ShareFields& f, ShareBadgePlace place)
{
    if (f.shareId && f.shareOwnerNick)
        return ShareBadgeSpec{*f.shareOwnerNick, f.sharePerm.value_or(QStringLiteral("r")), f.shareOwnerSafeId, false, 4};
    // A detail header stops here, as does an item shared with nobody; what follows is outgoing and
    // for list rows only.
    if (place != ShareBadgePlace::listRow || !f.sharedTo || f.sharedTo->isEmpty()) return std::nullopt;
    if (f.sharedTo->size() == 1) {
        const SharedToEntry& e = f.sharedTo->first();
        return ShareBadgeSpec{e.nick, e.perm, e.safeId, true, 4};
    }
    // Several recipients collapse into a count: three entries give "3 people". The permission
    // stays empty because the entries may differ in theirs.
    return ShareBadgeSpec{shareBadgeUiText("%1 people").arg(f.sharedTo->size()), QString(), std::nullopt, true, 4};
}

// Uses the same test as the incoming case of shareBadgeSpec(), so the row and the incoming badge
// appear for the same items.
std::optional<ShareInfoSpec> shareInfoSpec(const ShareFields& f)
{
    if (!f.shareId || !f.shareOwnerNick) return std::nullopt;
    return ShareInfoSpec{*f.shareOwnerNick, f.sharePerm.value_or(QStringLiteral("r")), f.shareOwnerSafeId};
}

namespace OutlinedBadgePaint {

// Adds up the parts in the order paint() lays them out, with 5 pixels of padding at either end.
// With a nick 30 wide, text 11 high, no Safe ID and a trailing symbol of 10, the width is 5 + 10 +
// 3 + 30 + 3 + 10 + 5 = 66 and the height max(10, 11) + 2 = 13.
QSize size(const OutlinedBadge& b, const QFont& base)
{
    const QFontMetrics text(textFont(base));
    int w = 5 + kSymbol;
    int h = std::max(kSymbol, text.height());
    if (b.safeId) {
        const QFontMetrics mono(safeIdFont(base));
        w += kGap + mono.horizontalAdvance(*b.safeId);
        h = std::max(h, mono.height());
    }
    w += kGap + text.horizontalAdvance(b.nick);
    if (!b.trailingSymbol.isEmpty()) w += kGap + b.trailingSize;
    return {w + 5, h + 2};
}

// Walks x from left to right over the parts that size() measured, and centres the symbols on the
// middle of the rectangle. The painter may belong to a delegate, so its state is saved and
// restored around the drawing.
void paint(QPainter& p, const QRect& r, const OutlinedBadge& b, const QPalette& palette, const QFont& base)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor dim = TagLook::dimmed(palette.color(QPalette::WindowText));
    QColor edge = dim;
    // Scales the alpha that the dimmed colour already has instead of replacing it, so the outline
    // stays fainter than the text: an alpha of 0.5 would become 0.3.
    edge.setAlphaF(edge.alphaF() * 0.6f);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path. The half-pixel inset keeps the whole stroke inside
    // the rectangle and on the pixel grid.
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), b.cornerRadius, b.cornerRadius);

    const double cy = r.top() + r.height() / 2.0;
    double x = r.left() + 5;
    TagLook::paintSymbol(p, QRectF(x, cy - kSymbol / 2.0, kSymbol, kSymbol), b.symbol, b.symbolColor);
    x += kSymbol + kGap;
    p.setPen(dim);
    // Draws one text at x and then moves x past it, so the order of the calls is the order on
    // screen. The box is one pixel wider than the measured advance to leave room for rounding.
    const auto text = [&](const QString& s, const QFont& f) {
        p.setFont(f);
        const int w = QFontMetrics(f).horizontalAdvance(s);
        p.drawText(QRectF(x, r.top(), w + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, s);
        x += w + kGap;
    };
    if (b.safeId) text(*b.safeId, safeIdFont(base));
    text(b.nick, textFont(base));
    if (!b.trailingSymbol.isEmpty()) {
        const double t = b.trailingSize;
        TagLook::paintSymbol(p, QRectF(x, cy - t / 2.0, t, t), b.trailingSymbol,
                             b.trailingColor.isValid() ? b.trailingColor : dim);
    }
    p.restore();
}

}  // namespace OutlinedBadgePaint

namespace ShareBadgePaint {

namespace {

// The one mapping from a share spec to the drawn form, used by both size() and paint(), so the two
// can't disagree about which parts exist. The trailing size and colour keep their defaults, which
// draws the lock 10 pixels wide in the dimmed text colour.
OutlinedBadge outline(const ShareBadgeSpec& spec)
{
    OutlinedBadge b;
    b.symbol = spec.isOutgoing ? QStringLiteral("arrowshape.turn.up.right.fill") : QStringLiteral("person.2.fill");
    b.symbolColor = spec.isOutgoing ? blue() : TabLook::orange();
    b.safeId = spec.ownerSafeId;
    b.nick = spec.ownerNick;
    if (spec.showsLock()) b.trailingSymbol = QStringLiteral("lock.fill");
    b.cornerRadius = spec.cornerRadius;
    return b;
}

}  // namespace

QSize size(const ShareBadgeSpec& spec, const QFont& base)
{
    return OutlinedBadgePaint::size(outline(spec), base);
}

void paint(QPainter& p, const QRect& r, const ShareBadgeSpec& spec, const QPalette& palette, const QFont& base)
{
    OutlinedBadgePaint::paint(p, r, outline(spec), palette, base);
}

QString accessibleText(const ShareBadgeSpec& spec)
{
    // An empty Safe ID counts as absent here, which avoids a bare "()". The two-argument arg()
    // fills both places in one pass, so a nick that contains "%2" is left as it is.
    const QString who = spec.ownerSafeId && !spec.ownerSafeId->isEmpty()
                            ? QStringLiteral("%1 (%2)").arg(spec.ownerNick, *spec.ownerSafeId)
                            : spec.ownerNick;
    // An outgoing badge leaves out the permission, which is empty when there are several
    // recipients.
    if (spec.isOutgoing) return shareBadgeUiText("Shared with %1").arg(who);
    return shareBadgeUiText("Shared by %1").arg(who) + QStringLiteral(", ") + sharePermLabel(spec.perm);
}

}  // namespace ShareBadgePaint

// ---- ShareBadgeView -----------------------------------------------------------------------------

ShareBadgeView::ShareBadgeView(ShareBadgeSpec spec, QWidget* parent) : QWidget(parent), m_spec(std::move(spec))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The spec is already stored; this call is made for the accessible name, which setSpec()
    // derives from it.
    setSpec(m_spec);
}

void ShareBadgeView::setSpec(const ShareBadgeSpec& spec)
{
    m_spec = spec;
    setAccessibleName(ShareBadgePaint::accessibleText(m_spec));
    // The size hint depends on the texts in the spec, so the layout has to ask for it again as
    // well as the widget being repainted.
    updateGeometry();
    update();
}

QSize ShareBadgeView::sizeHint() const
{
    return ShareBadgePaint::size(m_spec, font());
}

void ShareBadgeView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    ShareBadgePaint::paint(p, rect(), m_spec, palette(), font());
}

// ---- ShareInfoRow ----------------------------------------------------------------------------

namespace {

// The row's fonts, built from one base font in both minimumSizeHint() and paintEvent(), so that
// what is measured is what is drawn.
struct InfoFonts {
    QFont label, safeId, nick, perm;
    explicit InfoFonts(const QFont& base)
        : label(TagLook::font(base, 12)), safeId(TagLook::font(base, 14, QFont::Bold, true)), nick(TagLook::font(base, 11)),
          perm(TagLook::font(base, 11))
    {
    }
};

constexpr int kRowSpacing = 6;

}  // namespace

ShareInfoRow::ShareInfoRow(ShareInfoSpec spec, QWidget* parent) : QWidget(parent), m_spec(std::move(spec))
{
    // The height stays at the hint while the width may grow; paintEvent() gives the extra width to
    // the owner column and keeps the permission tag at the right edge.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setSpec(m_spec);
}

void ShareInfoRow::setSpec(const ShareInfoSpec& spec)
{
    m_spec = spec;
    QString name = shareBadgeUiText("Shared by") + QLatin1Char(' ') + m_spec.ownerNick;
    if (m_spec.ownerSafeId) name += QStringLiteral(" (#%1)").arg(*m_spec.ownerSafeId);
    setAccessibleName(name + QStringLiteral(", ") + sharePermLabel(m_spec.perm));
    updateGeometry();
    update();
}

// The Safe ID stands above the nick, so the column takes the wider of the two and the sum of their
// heights plus 2. With a label of 60, a column of 80 and a permission text of 50, the width is 12
// + 18 + 6 + 60 + 6 + 80 + 6 + 64 + 12 = 264.
QSize ShareInfoRow::minimumSizeHint() const
{
    const InfoFonts f(font());
    const QFontMetrics label(f.label), safeId(f.safeId), nick(f.nick), perm(f.perm);
    int column = nick.horizontalAdvance(m_spec.ownerNick);
    int columnH = nick.height();
    if (m_spec.ownerSafeId) {
        column = std::max(column, safeId.horizontalAdvance(QLatin1Char('#') + *m_spec.ownerSafeId));
        columnH += 2 + safeId.height();
    }
    const int w = 12 + 18 + kRowSpacing + label.horizontalAdvance(shareBadgeUiText("Shared by")) + kRowSpacing + column + kRowSpacing
                  + 7 + perm.horizontalAdvance(sharePermLabel(m_spec.perm)) + 7 + 12;
    return {w, std::max({columnH, label.height(), 18}) + 16};
}

QSize ShareInfoRow::sizeHint() const
{
    return minimumSizeHint();
}

void ShareInfoRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.fillPath(clip, palette().color(QPalette::Base));
    // The clip stays on for the rest of the event, so nothing is drawn outside the rounded
    // corners.
    p.setClipPath(clip);

    const InfoFonts f(font());
    const QPalette pal = palette();
    const QColor soft = softPrimary(pal);
    const QRectF inner = QRectF(rect()).adjusted(12, 8, -12, -8);
    const double cy = inner.center().y();
    double x = inner.left();
    TagLook::paintSymbol(p, QRectF(x + 2, cy - 7, 14, 14), QStringLiteral("person.2.fill"), soft);
    x += 18 + kRowSpacing;
    p.setFont(f.label);
    p.setPen(soft);
    const QString by = shareBadgeUiText("Shared by");
    const int byW = QFontMetrics(f.label).horizontalAdvance(by);
    p.drawText(QRectF(x, inner.top(), byW + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter, by);
    x += byW + kRowSpacing;

    const QFontMetrics safeIdM(f.safeId), nickM(f.nick);
    const int columnH = nickM.height() + (m_spec.ownerSafeId ? 2 + safeIdM.height() : 0);
    double y = cy - columnH / 2.0;
    const QString permText = sharePermLabel(m_spec.perm);
    const QFontMetrics permM(f.perm);
    // The tag is placed from the right edge, before the owner texts are drawn, because its left
    // edge limits their width. The 14 added pixels are the 7 on either side that minimumSizeHint()
    // counts.
    const QRectF tag(inner.right() - permM.horizontalAdvance(permText) - 14, cy - (permM.height() + 4) / 2.0,
                     permM.horizontalAdvance(permText) + 14, permM.height() + 4);
    // What is left between the label and the tag. At the example width of 264 the tag starts at
    // 188 and x is 102, so 188 - 6 - 102 = 80, just the measured column. In a narrower row the
    // texts are elided, and the width never falls below zero.
    const double columnW = std::max(0.0, tag.left() - kRowSpacing - x);
    if (m_spec.ownerSafeId) {
        p.setFont(f.safeId);
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QRectF(x, y, columnW, safeIdM.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   safeIdM.elidedText(QLatin1Char('#') + *m_spec.ownerSafeId, Qt::ElideRight, int(columnW)));
        y += safeIdM.height() + 2;
    }
    p.setFont(f.nick);
    p.setPen(TagLook::dimmed(pal.color(QPalette::WindowText)));
    p.drawText(QRectF(x, y, columnW, nickM.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nickM.elidedText(m_spec.ownerNick, Qt::ElideRight, int(columnW)));

    p.setPen(Qt::NoPen);
    // Any permission other than "rw" takes the orange of a read-only share.
    p.setBrush(m_spec.perm == QLatin1String("rw") ? blue() : TabLook::orange());
    p.drawRoundedRect(tag, 4, 4);
    p.setFont(f.perm);
    p.setPen(Qt::white);
    p.drawText(tag, Qt::AlignCenter, permText);
}

#include "moc_ShareBadge.cpp"
