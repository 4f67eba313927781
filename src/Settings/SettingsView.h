#pragma once

// The settings screen: a title, the page menu on the left (Command+1 to Command+5 select the
// first five pages while the screen is shown) and the selected page on the right. Pages built by
// other parts of the client (the import page, the tags page) come in as factories; a plain
// placeholder shows until one is set. Starts a background update check each time it is shown
// while automatic checks are on.

#include "Settings/SettingsVM.h"

#include <QWidget>

#include <functional>
#include <map>

class NearbyModeVM;
class QAbstractButton;
class QStackedWidget;
class TixVM;

class SettingsView final : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(QWidget* parent)>;

    // `nearby` and `tix` may be null: no Nearby row, TixVM::shared() for the feedback page.
    SettingsView(SettingsVM& vm, NearbyModeVM* nearby, TixVM* tix = nullptr, QWidget* parent = nullptr);
    ~SettingsView() override;

    // Replaces the page of `menu` (import and tags pages) by the factory's widget.
    void setPageFactory(SettingsMenu menu, PageFactory factory);
    QWidget* page(SettingsMenu menu) const;
    QAbstractButton* menuButton(SettingsMenu menu) const;
    SettingsVM& vm() { return m_vm; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    QWidget* wrap(QWidget* page, bool scroll);
    QWidget* placeholder(SettingsMenu menu);

    SettingsVM& m_vm;
    NearbyModeVM* m_nearby;
    TixVM* m_tix;
    QStackedWidget* m_stack;
    std::map<SettingsMenu, QAbstractButton*> m_buttons;
    std::map<SettingsMenu, QWidget*> m_pages;
    bool m_filtering = false;
};
