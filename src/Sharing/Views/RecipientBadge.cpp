#include "Sharing/Views/RecipientBadge.h"

#include "Tabs/TabLook.h"
#include "Tags/Views/TagLook.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kSymbol = 10;
constexpr int kClock = 9;
constexpr int kGap = 3;

QFont textFont(const QFont& base)
{
    return TagLook::font(base, 9);
}
QFont safeIdFont(const QFont& base)
{
    return TagLook::font(base, 9, QFont::Bold, true);
}

}  // namespace

namespace RecipientBadgePaint {

QSize size(const ShareRecipient& r, const QFont& base)
{
    const QFontMetrics text(textFont(base));
    int w = 5 + kSymbol, h = std::max(kSymbol, text.height());
    if (!r.safeId.isEmpty()) {
        const QFontMetrics mono(safeIdFont(base));
        w += kGap + mono.horizontalAdvance(r.safeId);
        h = std::max(h, mono.height());
    }
    w += kGap + text.horizontalAdvance(r.nick);
    if (r.isPending()) w += kGap + kClock;
    return {w + 5, h + 2};
}

void paint(QPainter& p, const QRect& rect, const ShareRecipient& r, const QPalette& palette, const QFont& base)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor dim = TagLook::dimmed(palette.color(QPalette::WindowText));
    QColor edge = dim;
    edge.setAlphaF(edge.alphaF() * 0.6f);
    p.setPen(QPen(edge, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    const double cy = rect.top() + rect.height() / 2.0;
    double x = rect.left() + 5;
    TagLook::paintSymbol(p, QRectF(x, cy - kSymbol / 2.0, kSymbol, kSymbol), QStringLiteral("person.fill"),
                         TabLook::itemColor(ItemColor::blue));
    x += kSymbol + kGap;
    p.setPen(dim);
    const auto text = [&](const QString& s, const QFont& f) {
        p.setFont(f);
        const int w = QFontMetrics(f).horizontalAdvance(s);
        p.drawText(QRectF(x, rect.top(), w + 1, rect.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, s);
        x += w + kGap;
    };
    if (!r.safeId.isEmpty()) text(r.safeId, safeIdFont(base));
    text(r.nick, textFont(base));
    if (r.isPending())
        TagLook::paintSymbol(p, QRectF(x, cy - kClock / 2.0, kClock, kClock), QStringLiteral("clock"), TabLook::orange());
    p.restore();
}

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
        p.setOpacity(1);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
    }
}
