#pragma once

// The sidebar's section rows. Expanded: icon, title and, when the row is wide enough, the
// section shortcut's hint; a row too narrow for the hint drops it and carries a tooltip instead.
// Collapsed: the icon alone in a 32-point square, always with the tooltip. Both are buttons that
// report a click, show selection and hover, and never take the keyboard focus.

#include "App/MenuItem.h"

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <functional>
#include <optional>

class HoverCursor;

class SidebarRowBase : public QAbstractButton {
    Q_OBJECT
public:
    MenuItem item() const { return m_item; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isHovered() const;
    // Accent at 12 % when selected, gray at 15 % while hovered, else nothing.
    std::optional<QColor> backgroundFill() const;

protected:
    SidebarRowBase(MenuItem item, bool isSelected, std::function<void()> action, QWidget* parent);
    // The opacity of the plain hover style (0.6 pressed, 0.8 hovered).
    double labelOpacity() const;
    QColor iconColor() const;

private:
    MenuItem m_item;
    bool m_selected;
    std::function<void()> m_action;
    HoverCursor* m_hover;
};

class MenuItemRow : public SidebarRowBase {
    Q_OBJECT
public:
    MenuItemRow(MenuItem item, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);
    // True while the row is wide enough for the hint (and so shows no tooltip).
    bool showsHint() const;
    // The face the hint is drawn in, or none while the row is too narrow for it.
    std::optional<QFont> hintFont() const;
    // The width the row needs to show its hint at its full width.
    int widthWithHint() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    bool event(QEvent* e) override;

private:
    // The hint's point size at this width; 0 when it does not fit.
    double hintSize() const;
    void updateToolTip();
};

class CollapsedMenuItemRow : public SidebarRowBase {
    Q_OBJECT
public:
    CollapsedMenuItemRow(MenuItem item, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent*) override;
};
