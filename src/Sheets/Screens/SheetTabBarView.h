#pragma once

// The strip of a sheet's tabs above its grid: one button per tab (the active one filled with the
// accent colour and underlined), the add button of an editable strip, and at the right end the
// archive toggle with the active tab's count of archived rows. A double click (or the context
// menu's "Rename Tab") turns a tab into a name field; "Delete Tab" asks first. Everything it
// decides lives in SheetTabBarVM.

#include "Sheets/Screens/SheetTabBarVM.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
#include <QLineEdit>
class QMenu;
#include <QMessageBox>
class QScrollArea;
class QToolButton;

class SheetTabBarView : public QWidget {
    Q_OBJECT
public:
    SheetTabBarView(bool isEditable, SheetTabBarVM::Actions actions, QWidget* parent = nullptr);
    ~SheetTabBarView() override;

    SheetTabBarVM* vm() const { return m_vm; }
    void setTabs(const QList<SheetTab>& tabs, int activeIdx, bool showArchive) { m_vm->setTabs(tabs, activeIdx, showArchive); }

    // The tabs' buttons in the order of the tabs (without the one being renamed).
    QList<QToolButton*> tabButtons() const { return m_buttons; }
    QToolButton* addButton() const { return m_add; }
    QToolButton* archiveButton() const { return m_archive; }
    QLineEdit* renameField() const { return m_rename; }
    // The menu a right click on tab `index` would show (nullptr for a read-only strip).
    QMenu* contextMenuFor(int index);
    QMessageBox* deleteQuestion() const { return m_question; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* e) override;

private:
    void rebuild();
    // The strip's background: its surroundings' colour under white at 10 % (dark) or black at
    // 20 % (light), laid down as one opaque colour.
    void applyColors();
    void applyBackground();
    void showDeleteQuestion();
    // Where the tabs (and the name field) start and end in the row laid out whole, and the width
    // of all it holds.
    struct RowPlaces {
        QList<int> starts, ends;
        int content = 0;
    };
    RowPlaces layRow();
    // The active tab (or the name field), or tab `index`, scrolled whole into sight.
    void showActive();
    void showTab(int index);
    // The tabs scrolled so that tab `first` starts at the strip's left edge (as near as the tabs
    // allow), the arrows shown while the tabs do not fit.
    void scrollToTab(int first);
    void setMonitor(bool on);
    // Return ends the rename with the typed name, Escape without it.
    void endRenameByKey(bool commit);

    SheetTabBarVM* m_vm;
    QToolButton* m_earlier = nullptr;
    QScrollArea* m_scroll = nullptr;
    QToolButton* m_later = nullptr;
    QWidget* m_row = nullptr;
    QHBoxLayout* m_rowLayout = nullptr;
    QList<QToolButton*> m_buttons;
    QList<QWidget*> m_items;  // one per tab, in order: its button, or the name field
    int m_firstShown = 0;     // the tab at the strip's left edge
    int m_wheelRest = 0;      // a wheel's turn short of a notch
    bool m_placing = false;
    QToolButton* m_add = nullptr;
    QToolButton* m_archive = nullptr;
    QPointer<QLineEdit> m_rename;
    QPointer<QWidget> m_focusBeforeRename;
    QPointer<QMessageBox> m_question;
    bool m_monitoring = false;
};
