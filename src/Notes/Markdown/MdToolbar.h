#pragma once

// The formatting bar above a note's web editor. Each button posts its command for the bar's tab
// id, opens a colour picker or asks the editor to open its search panel; shortcuts typed in the
// editor and the repeat-last button and chord run the same commands. The bar draws its own
// tooltips, 0.4 s after the pointer enters a button. In an editor too narrow for every button
// (a pane of a split in a small window) the strip scrolls sideways, and a "More" button at its
// end offers the actions whose buttons are out of sight as a menu.

#include <QToolButton>
#include <QWidget>

#include <optional>

class QHBoxLayout;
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

    // The action table's tooltips: label and shortcut hint.
    static QString tipFor(const QString& label, const char* keyId = nullptr);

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

    std::optional<QString> m_tabId;
    bool m_isPaneFocused = false;
    QHBoxLayout* m_outer = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_strip = nullptr;
    QToolButton* m_more = nullptr;
    QMenu* m_moreMenu = nullptr;
    QFrame* m_repeatDivider = nullptr;
    MdToolbarButton* m_repeat = nullptr;
    QWidget* m_colorPicker = nullptr;
    QWidget* m_bgPicker = nullptr;
};
