/*
 * Draws a recipient as an outlined badge and offers it as a button. Measuring and painting both go
 * through outline(), which maps the recipient to the generic badge, so they work from the same
 * contents. The widget keeps one recipient and passes it to the free functions, which need no
 * widget themselves.
 */
#include "Sharing/Views/RecipientBadge.h"

#include "Sharing/Views/ShareBadge.h"
#include "Tabs/TabLook.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QPainter>


namespace {

OutlinedBadge outline(const ShareRecipient& r)
{
    OutlinedBadge b;
    b.symbol = QStringLiteral("person.fill");
    b.symbolColor = TabLook::itemColor(ItemColor::blue);
    if (!r.safeId.isEmpty()) b.safeId = r.safeId;
    b.nick = r.nick;
    if (r.isPending()) {
        b.trailingSymbol = QStringLiteral("clock");
        b.trailingColor = TabLook::orange();
        b.trailingSize = 9;
    }
    return b;
}

}  // namespace

namespace RecipientBadgePaint {

QSize size(const ShareRecipient& r, const QFont& base)
{
    return OutlinedBadgePaint::size(outline(r), base);
}

void paint(QPainter& p, const QRect& rect, const ShareRecipient& r, const QPalette& palette, const QFont& base)
{
    OutlinedBadgePaint::paint(p, rect, outline(r), palette, base);
}

// Names the permission, which outline() leaves out. Untranslated example: nick Ann, id S1, "r" and
// pending give "Ann (S1), Read Only, Pending".
QString accessibleText(const ShareRecipient& r)
{
    QString out = r.safeId.isEmpty() ? r.nick : QStringLiteral("%1 (%2)").arg(r.nick, r.safeId);
    out += QStringLiteral(", ") + sharePermLabel(r.perm);
    if (r.isPending()) out += QStringLiteral(", ") + QCoreApplication::translate("Sharing", "Pending");
    return out;
}

}  // namespace RecipientBadgePaint

RecipientBadge::RecipientBadge(ShareRecipient recipient, QWidget* parent) : QAbstractButton(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setRecipient(recipient);
}

void RecipientBadge::setRecipient(const ShareRecipient& r)
{
    m_recipient = r;
    setAccessibleName(RecipientBadgePaint::accessibleText(r));
    // The fixed size policy follows sizeHint(), which depends on the recipient, so the layout must
    // ask again.
    updateGeometry();
    update();
}

QSize RecipientBadge::sizeHint() const
{
    return RecipientBadgePaint::size(m_recipient, font());
}

void RecipientBadge::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (isDown()) p.setOpacity(0.6);
    RecipientBadgePaint::paint(p, rect(), m_recipient, palette(), font());
    if (hasFocus()) {
        // Undoes the pressed dimming so the focus ring keeps its full strength.
        p.setOpacity(1);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // The inset is half the 1.5 pen width, so the stroke ends at the widget's edge instead of
        // being clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}

#include "moc_RecipientBadge.cpp"
