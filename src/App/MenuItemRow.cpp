#include "App/MenuItemRow.h"

#include "App/ChromeLook.h"
#include "App/ColorHelpers.h"
#include "App/HoverStyles.h"
#include "App/Symbols.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kPadX = 8;
constexpr int kPadY = 6;
constexpr int kGap = 8;
constexpr int kIconFrame = 16;

QFont titleFont(const QWidget* w)
{
    return ChromeLook::font(w, 12);
}

// The Linux chords ("[Ctrl+Alt+2]") are far wider than the designed symbols: where the hint does
// not fit beside a long title, it is drawn narrower before it is dropped.
constexpr int kNarrowHint = 70;

QFont hintFont(const QWidget* w, int stretch = QFont::Unstretched)
{
    QFont f = ChromeLook::font(w, 10);
    if (stretch != QFont::Unstretched) f.setStretch(stretch);
    return f;
}

int hintWidthFor(const QWidget* w, MenuItem item, int stretch)
{
    return QFontMetrics(hintFont(w, stretch)).horizontalAdvance(menuItemHint(item));
}

}  // namespace

SidebarRowBase::SidebarRowBase(MenuItem item, bool isSelected, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_item(item), m_selected(isSelected), m_action(std::move(action)),
      m_hover(HoverCursor::attach(this))
{
    setObjectName(QStringLiteral("sidebarRow") + rawValue(item));
    // Named by the title whichever form shows; the shortcut hint goes in the description.
    setAccessibleName(menuItemTitle(item));
    setAccessibleDescription(menuItemToolTip(item));
    setFocusPolicy(Qt::NoFocus);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action) m_action();
    });
}

void SidebarRowBase::setSelected(bool selected)
{
    if (m_selected == selected) return;
    m_selected = selected;
    update();
}

std::optional<QColor> SidebarRowBase::backgroundFill() const
{
    if (m_selected) return ChromeLook::withAlpha(ChromeLook::accent(palette()), 0.12);
    if (isHovered()) return ChromeLook::withAlpha(AppPalette::gray().resolve(palette()), 0.15);
    return std::nullopt;
}

bool SidebarRowBase::isHovered() const
{
    return m_hover->isHovered();
}

double SidebarRowBase::labelOpacity() const
{
    return hoverLook(HoverStyle::plain, isHovered(), isDown(), palette()).opacity;
}

QColor SidebarRowBase::iconColor() const
{
    return m_selected ? ChromeLook::accent(palette()) : ChromeLook::primary(palette());
}


// ---- expanded ---------------------------------------------------------------------------------------

MenuItemRow::MenuItemRow(MenuItem item, bool isSelected, std::function<void()> action, QWidget* parent)
    : SidebarRowBase(item, isSelected, std::move(action), parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    updateToolTip();
}

int MenuItemRow::widthWithHint() const
{
    return widthWithHint(QFont::Unstretched);
}

int MenuItemRow::widthWithHint(int stretch) const
{
    const int title = QFontMetrics(titleFont(this)).horizontalAdvance(menuItemTitle(item()));
    return kPadX + kIconFrame + kGap + title + kGap + hintWidthFor(this, item(), stretch) + kPadX;
}

int MenuItemRow::hintStretch() const
{
    return width() >= widthWithHint(QFont::Unstretched) ? int(QFont::Unstretched) : kNarrowHint;
}

bool MenuItemRow::showsHint() const
{
    return width() >= widthWithHint(kNarrowHint);
}

QSize MenuItemRow::sizeHint() const
{
    return {widthWithHint(), QFontMetrics(titleFont(this)).height() + 2 * kPadY};
}

QSize MenuItemRow::minimumSizeHint() const
{
    const int title = QFontMetrics(titleFont(this)).horizontalAdvance(menuItemTitle(item()));
    return {kPadX + kIconFrame + kGap + title + kPadX, sizeHint().height()};
}

void MenuItemRow::updateToolTip()
{
    setToolTip(showsHint() ? QString() : menuItemToolTip(item()));
}

void MenuItemRow::resizeEvent(QResizeEvent* e)
{
    SidebarRowBase::resizeEvent(e);
    updateToolTip();
}

bool MenuItemRow::event(QEvent* e)
{
    if (e->type() == QEvent::FontChange || e->type() == QEvent::LanguageChange) updateToolTip();
    return SidebarRowBase::event(e);
}

void MenuItemRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (const auto fill = backgroundFill()) ChromeLook::fillRounded(p, QRectF(rect()), 5, *fill);
    p.setOpacity(labelOpacity());
    const QColor color = iconColor();
    const QRect inner = rect().adjusted(kPadX, kPadY, -kPadX, -kPadY);
    Symbols::paint(p, QRectF(inner.left(), inner.center().y() - 6 + 0.5, kIconFrame, 12), menuItemIcon(item()), color);
    int x = inner.left() + kIconFrame + kGap;
    const bool hint = showsHint();
    const QFont tf = titleFont(this);
    const QString hintText = menuItemHint(item());
    const QFont hf = hintFont(this, hintStretch());
    const int hintW = hint ? QFontMetrics(hf).horizontalAdvance(hintText) : 0;
    const int titleRight = hint ? inner.right() - hintW - kGap : inner.right();
    p.setFont(tf);
    p.setPen(color);
    p.drawText(QRect(x, inner.top(), titleRight - x + 1, inner.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(tf).elidedText(menuItemTitle(item()), Qt::ElideRight, titleRight - x + 1));
    if (hint) {
        p.setFont(hf);
        p.setPen(isSelected() ? ChromeLook::withAlpha(ChromeLook::accent(palette()), 0.6) : ChromeLook::secondary(palette()));
        p.drawText(QRect(inner.right() - hintW + 1, inner.top(), hintW, inner.height()), Qt::AlignVCenter | Qt::AlignRight,
                   hintText);
    }
}

// ---- collapsed --------------------------------------------------------------------------------------

CollapsedMenuItemRow::CollapsedMenuItemRow(MenuItem item, bool isSelected, std::function<void()> action, QWidget* parent)
    : SidebarRowBase(item, isSelected, std::move(action), parent)
{
    setFixedSize(32, 32);
    setToolTip(menuItemToolTip(item));
}

void CollapsedMenuItemRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (const auto fill = backgroundFill()) ChromeLook::fillRounded(p, QRectF(rect()), 6, *fill);
    p.setOpacity(labelOpacity());
    Symbols::paint(p, QRectF(9, 9, 14, 14), menuItemIcon(item()), iconColor());
}

#include "moc_MenuItemRow.cpp"
