/*
 * Draws the editors' Save and Back buttons from a look that is worked out afresh from the state,
 * the hover flag and the palette. setState() stores the state and calls refresh(), which applies
 * the enabled flag, tooltip, accessible name and spinner to the widget. sizeHint() and
 * paintEvent() then ask look() again, so no look is cached that could go stale. The two free
 * functions hold the visual rules, and the shared base class does the measuring and painting.
 */
#include "App/ToolbarButtons.h"

#include "App/ChromeLook.h"
#include "App/ColorHelpers.h"
#include "App/HoverStyles.h"
#include "App/Symbols.h"
#include "Platform/KeyMap.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace {

constexpr int kButtonPadX = 24;
constexpr int kButtonPadY = 12;
constexpr int kSymbolPx = 20;  // a 16-point symbol
constexpr int kButtonGap = 6;

// Works on its own copy of the colour and replaces the alpha instead of multiplying it.
QColor withAlpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

// Used for both measuring and drawing the hint; with different fonts the reserved width would no
// longer match the text.
QFont toolbarHintFont(const QWidget* w)
{
    return ChromeLook::font(w, 10, QFont::Normal, true);
}

}  // namespace

ToolbarButtonLook saveButtonLook(const SaveButtonState& s, bool hovered, const QPalette& palette)
{
    ToolbarButtonLook look;
    const QColor green = AppPalette::green().resolve(palette);
    const QColor gray = AppPalette::gray().resolve(palette);
    // Colour and enabled state are decided separately: unsaved changes turn the button green even
    // when canSave is false, but it can be clicked only when saving is possible and no save is
    // running.
    look.enabled = s.canSave && !s.isSaving;
    if (s.hasChanges) {
        look.fill = hovered ? withAlpha(green, 0.9) : green;
    } else {
        if (hovered) look.fill = withAlpha(gray, 0.1);
        look.outline = withAlpha(gray, 0.3);
    }
    // hasChanges is tested first because white content belongs on the green fill; the accent and
    // secondary colours are for the unfilled button.
    look.content = s.hasChanges ? QColor(Qt::white)
                   : s.canSave  ? ChromeLook::accent(palette)
                                : ChromeLook::secondary(palette);
    look.spinner = s.isSaving;
    if (!s.isSaving) look.symbol = QStringLiteral("checkmark");
    if (s.showShortcut) look.hint = KeyMap::hint("editor.save");
    look.name = QCoreApplication::translate("ToolbarButtons", "Save");
    look.hintColor = s.hasChanges ? withAlpha(Qt::white, 0.7) : ChromeLook::secondary(palette);
    return look;
}

ToolbarButtonLook backButtonLook(const BackButtonState& s, bool hovered, const QPalette& palette)
{
    ToolbarButtonLook look;
    const QColor gray = AppPalette::gray().resolve(palette);
    // Leaving is blocked only while a save runs; being in edit mode or not makes no difference
    // here.
    look.enabled = !s.isSaving;
    look.fill = withAlpha(gray, hovered ? 0.15 : 0.05);
    look.outline = withAlpha(gray, 0.3);
    look.content = ChromeLook::primary(palette);
    look.symbol = s.isEditing ? QStringLiteral("chevron.left") : QStringLiteral("xmark");
    // The painted hint needs both editing mode and showShortcut, whereas the tooltip below names
    // the key whenever isEditing is set.
    if (s.isEditing && s.showShortcut) look.hint = KeyMap::hint("editor.close");
    look.hintColor = ChromeLook::secondary(palette);
    look.toolTip = s.isEditing
                       ? QCoreApplication::translate("ToolbarButtons", "Back (%1)").arg(KeyMap::hint("editor.close"))
                       : QCoreApplication::translate("ToolbarButtons", "Close");
    look.name = s.isEditing ? QCoreApplication::translate("ToolbarButtons", "Back")
                            : QCoreApplication::translate("ToolbarButtons", "Close");
    return look;
}

// ---- widgets ------------------------------------------------------------------------------------------

ToolbarButton::ToolbarButton(QWidget* parent)
    : QAbstractButton(parent), m_hover(HoverCursor::attach(this)), m_spin(new QVariantAnimation(this))
{
    // Without a focus policy a click does not take the keyboard focus away from the editor.
    setFocusPolicy(Qt::NoFocus);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    // -1 repeats the one-second turn without end, so it runs until refresh() finds a look without
    // a spinner.
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

bool ToolbarButton::isHovered() const
{
    return m_hover->isHovered();
}

void ToolbarButton::refresh()
{
    const ToolbarButtonLook l = look();
    setEnabled(l.enabled);
    setToolTip(l.toolTip);
    setAccessibleName(l.name);
    // The state may be set again while a save is still running; a spinner already turning is left
    // alone and keeps its angle.
    if (l.spinner && m_spin->state() != QAbstractAnimation::Running) m_spin->start();
    if (!l.spinner) m_spin->stop();
    // A hint that appears or goes changes sizeHint(), so the layout has to be told to ask for it
    // again.
    updateGeometry();
    update();
}

// Without a hint the size is 68 x 44: a 20-pixel symbol plus padding of 24 at each side and 12
// above and below. A hint 30 pixels wide adds the gap of 6 and makes it 104 wide.
QSize ToolbarButton::sizeHint() const
{
    const ToolbarButtonLook l = look();
    int w = kSymbolPx;
    if (l.hint) w += kButtonGap + QFontMetrics(toolbarHintFont(this)).horizontalAdvance(*l.hint);
    return {w + 2 * kButtonPadX, kSymbolPx + 2 * kButtonPadY};
}

void ToolbarButton::paintEvent(QPaintEvent*)
{
    const ToolbarButtonLook l = look();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset keeps the one-pixel outline, which is centred on the path, wholly
    // inside the widget; on the edge itself half of it would be cut off.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (l.fill) p.fillPath(path, *l.fill);
    if (l.outline) {
        p.setPen(QPen(*l.outline, 1));
        p.drawPath(path);
    }
    int contentW = kSymbolPx;
    const QFont hf = toolbarHintFont(this);
    const int hintW = l.hint ? QFontMetrics(hf).horizontalAdvance(*l.hint) : 0;
    if (l.hint) contentW += kButtonGap + hintW;
    // Symbol and hint are centred as one group. At 104 pixels wide with a 30-pixel hint, the
    // content is 56, so the symbol starts at 24 and the hint at 50.
    int x = (width() - contentW) / 2;
    const QRectF icon(x, (height() - kSymbolPx) / 2.0, kSymbolPx, kSymbolPx);
    if (l.spinner) {
        // A small spinning arc in a 14-point frame.
        p.save();
        // The origin moves to the symbol's centre before the rotation, so the arc turns about its
        // own middle. Restoring the painter afterwards keeps the hint text upright.
        p.translate(icon.center());
        p.rotate(m_spin->currentValue().toDouble());
        p.setPen(QPen(l.content, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(QRectF(-6, -6, 12, 12), 0, 270 * 16);
        p.restore();
    } else {
        Symbols::paint(p, icon.adjusted(2, 2, -2, -2), l.symbol, l.content);
    }
    x += kSymbolPx + kButtonGap;
    if (l.hint) {
        p.setFont(hf);
        p.setPen(l.hintColor);
        p.drawText(QRect(x, 0, hintW + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, *l.hint);
    }
}


SaveButton::SaveButton(QWidget* parent) : ToolbarButton(parent)
{
    setObjectName(QStringLiteral("SaveButton"));
    // Called here and not in the base constructor, where look() is still pure virtual.
    refresh();
}

void SaveButton::setState(const SaveButtonState& s)
{
    // Store first: refresh() reads the new state back through look().
    m_state = s;
    refresh();
}

ToolbarButtonLook SaveButton::look() const
{
    return saveButtonLook(m_state, isHovered(), palette());
}

BackButton::BackButton(QWidget* parent) : ToolbarButton(parent)
{
    setObjectName(QStringLiteral("BackButton"));
    refresh();
}

void BackButton::setState(const BackButtonState& s)
{
    m_state = s;
    refresh();
}

ToolbarButtonLook BackButton::look() const
{
    return backButtonLook(m_state, isHovered(), palette());
}

#include "moc_ToolbarButtons.cpp"
