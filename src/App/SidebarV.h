#pragma once

// The left column of the main window: who this computer is connected as, the connection strip,
// the four section rows, the inbox of pending shares, the update entry and the footer with the
// collapse switch, the version and the development-server badge. Expanded (180 wide) or
// collapsed (50 wide, icons only), as the main window says.

#include "App/MenuItem.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QWidget>

#include <functional>

class CollapsedMenuItemRow;
class HoverButton;
class HoverCursor;
class MenuItemRow;
class NetworkStatusBar;
class QFrame;
class QLabel;
class QVBoxLayout;
class SidebarVM;

// The inbox button: the count of pending shares on a badge, and the popover with the list.
class ShareInboxButton : public QAbstractButton {
    Q_OBJECT
public:
    ShareInboxButton(SidebarVM& vm, QWidget* parent = nullptr);
    void setCollapsed(bool collapsed);
    // The popover, or nullptr while it is closed.
    QFrame* popover() const { return m_popover; }
    void togglePopover();
    void closePopover();
    // What the popover shows (the share screens install theirs).
    void setContentFactory(std::function<QWidget*(QWidget* parent)> factory) { m_factory = std::move(factory); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QWidget* defaultContent(QWidget* parent) const;

    SidebarVM& m_vm;
    bool m_collapsed = false;
    HoverCursor* m_hover;
    // Cleared by Qt when the pop-over goes, also while this button is being destroyed.
    QPointer<QFrame> m_popover;
    std::function<QWidget*(QWidget*)> m_factory;
};

class SidebarV : public QWidget {
    Q_OBJECT
public:
    static constexpr int expandedWidth = 180;
    static constexpr int collapsedWidth = 50;

    SidebarV(SidebarVM& vm, NetworkStatusBar* statusBar, QWidget* parent = nullptr);

    SidebarVM& viewModel() const { return m_vm; }
    MenuItemRow* row(MenuItem item) const;
    CollapsedMenuItemRow* collapsedRow(MenuItem item) const;
    ShareInboxButton* inboxButton() const { return m_inbox; }
    HoverButton* updateButton() const { return m_update; }
    HoverButton* collapseButton() const { return m_collapse; }
    QLabel* versionLabel() const { return m_version; }
    QLabel* devBadge() const { return m_dev; }
    QLabel* identityTitle() const { return m_title; }
    QLabel* identitySubtitle() const { return m_subtitle; }
    QLabel* accessPointLabel() const { return m_accessPoint; }

protected:
    void changeEvent(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    SidebarVM& m_vm;
    QVBoxLayout* m_layout;
    QWidget* m_identity;
    QLabel* m_icon;
    QWidget* m_texts;
    QLabel* m_title;
    QLabel* m_subtitle;
    QLabel* m_accessPoint;
    NetworkStatusBar* m_statusBar;
    QList<MenuItemRow*> m_rows;
    QList<CollapsedMenuItemRow*> m_collapsedRows;
    ShareInboxButton* m_inbox;
    HoverButton* m_update;
    QWidget* m_footer;
    HoverButton* m_collapse;
    QLabel* m_version;
    QLabel* m_dev;
};
