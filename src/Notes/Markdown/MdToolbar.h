#pragma once

// The formatting bar above a note's web editor. Each button posts its command for the bar's tab
// id, opens a colour picker or asks the editor to open its search panel; shortcuts typed in the
// editor and the repeat-last button and chord run the same commands. The bar draws its own
// tooltips, 0.4 s after the pointer enters a button. In an editor too narrow for every button
// (a pane of a split in a small window) the strip scrolls sideways, and a "More" button at its
// end offers the actions whose buttons are out of sight as a menu; a button not wholly in sight
// is folded away (hidden, also from assistive technology, its room kept) until it is.
//
// The keyboard reaches the bar as one Tab stop: the arrows move along its buttons in sight, the
// More button and the repeat button, Home and End to the first and the last, Return or Space runs
// one (the More button opens its menu, Down too), and Escape or Tab goes back to the editor's
// text. A command run by keyboard acts where the caret was and hands the keyboard back to the text.

#include <QList>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QHBoxLayout;
class QKeyEvent;
class QLabel;
class QFrame;
class QMenu;
class QScrollArea;

class MdToolbarButton : public QToolButton {
    Q_OBJECT
public:
    MdToolbarButton(const QString& id, const QString& face, const QString& tip, QWidget* parent = nullptr);
    const QString& id() const { return m_id; }
    const QString& tip() const { return m_tip; }
    // Colours the face (letters or drawn symbol) in the button text colour of `palette`.
    void applyPalette(const QPalette& palette);

protected:
    bool event(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_id;
    QString m_tip;
};

// The tooltips shared by every toolbar: one floating label that never takes focus or clicks.
namespace MdToolbarTips {
void scheduleTip(const QString& text);
void hideTip();
void showTip(const QString& text);
// The floating label (for tests); null until first shown.
QLabel* tipWindow();
}  // namespace MdToolbarTips

class MdToolbar : public QWidget {
    Q_OBJECT
public:
    explicit MdToolbar(const std::optional<QString>& tabId = std::nullopt, QWidget* parent = nullptr);
    ~MdToolbar() override;

    const std::optional<QString>& tabId() const { return m_tabId; }
    void setTabId(const std::optional<QString>& tabId) { m_tabId = tabId; }
    // Whether the editor's pane has the focus: only then the repeat chord acts.
    void setPaneFocused(bool focused) { m_isPaneFocused = focused; }
    bool isPaneFocused() const { return m_isPaneFocused; }

    MdToolbarButton* button(const QString& id) const;
    // The repeat-last button, or null when no last action is stored.
    MdToolbarButton* repeatButton() const { return m_repeat; }
    // The overflow button, shown while some buttons are out of sight; its menu lists their actions.
    QToolButton* moreButton() const { return m_more; }
    QWidget* colorPicker() const { return m_colorPicker; }
    QWidget* backgroundPicker() const { return m_bgPicker; }
    // The button Tab brings the keyboard to: the one it was on last in the bar, else the first.
    QAbstractButton* keyboardStop() const { return m_stop; }

    // The action table's tooltips: label and shortcut hint.
    static QString tipFor(const QString& label, const char* keyId = nullptr);

Q_SIGNALS:
    // The keyboard goes back to the editor's text, to its caret: after a command run from the
    // bar by keyboard, on Escape and on Tab.
    void returnToText();
    // Find & Replace was run by keyboard: the keyboard goes to the editor's page, whose search
    // field takes it.
    void returnToPage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void refreshRepeatButton();
    void handleShortcut(const QString& action);
    MdToolbarButton* addButton(QHBoxLayout* row, const QString& id, const QString& face, const QString& tip,
                               std::function<void()> action);
    QWidget* makePicker(bool background);
    void togglePicker(QWidget* picker, QWidget* anchor);
    // Shows the overflow button exactly while the strip is wider than its room.
    void fitOverflow();
    // Lists the actions of the buttons out of sight in the overflow menu.
    void fillOverflowMenu();
    // Where a picker opens for `button`: the button in sight, else the overflow button.
    QWidget* anchorFor(QWidget* button) const;
    // Whether the strip's button is wholly inside the strip's visible part.
    bool inSight(const QWidget* button) const;
    // Folds away the strip's buttons not wholly in sight and shows the others.
    void foldOutOfSight();
    // The bar's Tab stops in their order: the strip's buttons in sight, More, the repeat button.
    QList<QAbstractButton*> stops() const;
    // Makes `stop` the bar's one Tab stop; with `focus`, it takes the keyboard.
    void setKeyboardStop(QAbstractButton* stop, bool focus);
    // Keeps the Tab stop on a button that shows.
    void refreshStops();
    // The bar's widget that holds the keyboard for a command being run: the button with the
    // keyboard, or the More button while an action of its menu opened by keys runs; else null.
    QWidget* keyboardHolder() const;
    bool handleBarKey(QAbstractButton* stop, const QKeyEvent& key);
    bool handlePickerKey(QWidget* picker, QWidget* focus, const QKeyEvent& key);
    // Hands the keyboard back to the editor's text (or, with `toPage`, to its page) once the
    // window has the keys.
    void handBack(bool toPage);
    // Runs a button's action; run from the keyboard, the keyboard then goes back to the text
    // (or, with `toPage`, to the editor's page).
    void runFromBar(const std::function<void()>& action, bool toPage = false);

    std::optional<QString> m_tabId;
    bool m_isPaneFocused = false;
    QHBoxLayout* m_outer = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_strip = nullptr;
    QList<MdToolbarButton*> m_buttons;  // the strip's buttons, in their order
    QPointer<QAbstractButton> m_stop;
    QPointer<QWidget> m_pickerAnchor;   // the button that had the keyboard when its picker opened
    bool m_menuByKeyboard = false;      // the More menu was opened by keys
    QPointer<QObject> m_handBack;       // waits for the window's keys to hand the keyboard back
    QToolButton* m_more = nullptr;
    QMenu* m_moreMenu = nullptr;
    QFrame* m_repeatDivider = nullptr;
    MdToolbarButton* m_repeat = nullptr;
    QWidget* m_colorPicker = nullptr;
    QWidget* m_bgPicker = nullptr;
};
