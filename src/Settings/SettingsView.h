#pragma once

// The settings screen: a title, the page menu on the left (Command+1 to Command+5 select the
// first five pages while the screen is shown) and the selected page on the right. Pages built by
// other parts of the client (the import page) come in as factories; a plain
// placeholder shows until one is set. Each page is built the first time it is selected or asked
// for, so opening the screen builds only the page it shows. Starts a background update check each time it is shown
// while automatic checks are on.

#include "Settings/SettingsVM.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <map>

class NearbyModeVM;
class QAbstractButton;
class QKeyEvent;
class QStackedWidget;
class TixVM;

// A page's row in the menu column: symbol and title on the left and, when the row is wide enough,
// the page's shortcut on the right; a row too narrow for it drops it and carries it in a tooltip.
// Its checked state is the selected page's look; assistive tools see a page tab (SettingsView.cpp).
class SettingsMenuRow final : public QPushButton {
    Q_OBJECT
public:
    // `symbol` is a name of TabLook::paintSymbol, drawn before the title.
    SettingsMenuRow(const QString& symbol, const QString& title, const QString& shortcut, QWidget* parent);
    bool showsShortcut() const { return m_wide; }
    const QString& symbol() const { return m_symbol; }
    static constexpr int symbolSize = 14;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void updateVariant();
    QString m_symbol;
    QString m_title;
    QString m_shortcut;
    bool m_wide = false;
};

// The menu column: a list of page tabs to assistive tools.
class SettingsMenuColumn final : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

class SettingsView final : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget*(QWidget* parent)>;

    // `nearby` and `tix` may be null: no Nearby row, TixVM::shared() for the feedback page.
    SettingsView(SettingsVM& vm, NearbyModeVM* nearby, TixVM* tix = nullptr, QWidget* parent = nullptr);
    ~SettingsView() override;

    // Replaces the page of `menu` (the import page) by the factory's widget, made now when the
    // page has been built, else when it is first selected.
    void setPageFactory(SettingsMenu menu, PageFactory factory);
    // The page of `menu`, built now if it has not been yet.
    QWidget* page(SettingsMenu menu);
    QAbstractButton* menuButton(SettingsMenu menu) const;
    SettingsVM& vm() { return m_vm; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // Presses the focused button of the screen for Return or Enter; false when the key is not
    // one of them or no button of the screen has the keyboard.
    bool activatesWithReturn(const QKeyEvent& key);
    QWidget* wrap(QWidget* page, bool scroll);
    QWidget* placeholder(SettingsMenu menu);
    QWidget* feedbackPage();
    // The page's widget as the stack holds it (a page that scrolls sits in its scroll area).
    QWidget* builtPage(SettingsMenu menu);

    SettingsVM& m_vm;
    NearbyModeVM* m_nearby;
    TixVM* m_tix;
    QStackedWidget* m_stack;
    std::map<SettingsMenu, QAbstractButton*> m_buttons;
    std::map<SettingsMenu, QWidget*> m_pages;
    std::map<SettingsMenu, std::function<QWidget*()>> m_makers;
    bool m_filtering = false;
};
