#include "App/MenuItemRow.h"

#include "App/ChromeLook.h"
#include "App/ColorHelpers.h"
#include "App/HoverStyles.h"
#include "App/Symbols.h"

#include <QEvent>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>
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

// The Linux chords ("[Ctrl+Alt+2]") are far wider than the designed symbols. Where the hints do
// not all fit beside their titles at the designed size, every row draws its hint a little smaller,
// the same size in each row and never in a squeezed face, and closer to its title; a row too
// narrow for even the smallest drops its hint for a tooltip.
constexpr double kHintSizes[] = {10, 9, 8, 7};
constexpr int kHintGap = 4;

QFont hintFontOf(const QWidget* w, double size)
{
    return ChromeLook::font(w, size);
}

// The width a row of `item` needs to show its hint at `size`.
int widthFor(const QWidget* w, MenuItem item, double size)
{
    // Whole pixels up: a title given exactly its rounded width may still be elided.
    const int title = int(std::ceil(QFontMetricsF(titleFont(w)).horizontalAdvance(menuItemTitle(item))));
    const int hint = int(std::ceil(QFontMetricsF(hintFontOf(w, size)).horizontalAdvance(menuItemHint(item))));
    return kPadX + kIconFrame + kGap + title + kHintGap + hint + kPadX;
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
    return widthFor(this, item(), kHintSizes[0]);
}

double MenuItemRow::hintSize() const
{
    // The largest size at which the hints of every section fit a row this wide, so that the rows
    // of one sidebar agree; else the largest at which this row's own hint fits.
    for (double size : kHintSizes) {
        if (std::all_of(allMenuItems.begin(), allMenuItems.end(), [&](MenuItem m) { return width() >= widthFor(this, m, size); }))
            return size;
    }
    for (double size : kHintSizes)
        if (width() >= widthFor(this, item(), size)) return size;
    return 0;
}

std::optional<QFont> MenuItemRow::hintFont() const
{
    const double size = hintSize();
    if (size <= 0) return std::nullopt;
    return hintFontOf(this, size);
}

bool MenuItemRow::showsHint() const
{
    return hintSize() > 0;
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
    const std::optional<QFont> hintFace = hintFont();
    const bool hint = hintFace.has_value();
    const QFont tf = titleFont(this);
    const QString hintText = menuItemHint(item());
    const QFont hf = hintFace.value_or(QFont());
    const int hintW = hint ? QFontMetrics(hf).horizontalAdvance(hintText) : 0;
    const int titleRight = hint ? inner.right() - hintW - kHintGap : inner.right();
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
