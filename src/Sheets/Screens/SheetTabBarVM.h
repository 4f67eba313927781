#pragma once

// The state of a sheet's tab strip: which tab is active, whether the archived rows are shown,
// renaming a tab in place and deleting one after a question. The strip owns no sheet data: its
// owner hands it the tabs and takes what the user asks for through the actions (the editor
// changes the sheet and hands the new tabs back; the read-only detail only switches tabs).
//
// Headless and GUI-thread only; SheetTabBarView draws it.

#include "Sheets/SheetModel.h"

#include <QObject>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>

class SheetTabBarVM : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(int index)> setActiveIdx;
        std::function<void(bool show)> setShowArchive;
        std::function<void()> onAdd;
        std::function<void(int index, const QString& name)> onRename;
        std::function<void(int index)> onDelete;
    };

    explicit SheetTabBarVM(bool isEditable, Actions actions, QObject* parent = nullptr);

    // The owner's values, handed over on every change.
    void setTabs(const QList<SheetTab>& tabs, int activeIdx, bool showArchive);

    // The tabs (by id) that hold a decision waiting for the user (a cell, row or column both
    // sides changed, or one took away while the other changed it; a guessed pairing; the tab's
    // name, settings or the tab itself), each with what waits in words: marked on the strip.
    void setMarkedTabs(const QHash<QString, QString>& why);
    bool isMarked(int index) const { return index >= 0 && index < m_tabs.size() && m_marked.contains(m_tabs[index].id); }
    QString markNote(int index) const { return isMarked(index) ? m_marked.value(m_tabs[index].id) : QString(); }

    const QList<SheetTab>& tabs() const { return m_tabs; }
    int activeIdx() const { return m_activeIdx; }
    bool showArchive() const { return m_showArchive; }
    bool isEditable() const { return m_editable; }
    const std::optional<int>& renamingIdx() const { return m_renamingIdx; }
    const QString& renameText() const { return m_renameText; }
    bool showDeleteTabConfirm() const { return m_showDeleteConfirm; }
    const std::optional<int>& pendingDeleteIdx() const { return m_pendingDeleteIdx; }

    // Rows archived on the active tab (0 for an index outside the tabs).
    int archiveCount() const;
    // The context menu of a tab offers rename (editable strip) and delete (with two tabs or more).
    bool offersRename() const { return m_editable; }
    bool offersDelete() const { return m_editable && m_tabs.size() >= 2; }

    // The owner adds the tab and hands the new list back.
    void add();
    void selectTab(int index);
    void startRename(int index);
    void setRenameText(const QString& text);
    void commitRename(int index);
    void cancelRename();
    // A click somewhere else while renaming: when the keyboard focus did not stay in a text field,
    // the rename ends without renaming.
    void endRenameAfterClick(std::optional<int> notedIdx, bool focusInTextEditor);
    void requestDelete(int index);
    void confirmDelete();
    void cancelDelete();
    void toggleArchive();

Q_SIGNALS:
    void changed();

private:
    bool m_editable;
    Actions m_act;
    QList<SheetTab> m_tabs;
    QHash<QString, QString> m_marked;
    int m_activeIdx = 0;
    bool m_showArchive = false;
    std::optional<int> m_renamingIdx;
    QString m_renameText;
    bool m_showDeleteConfirm = false;
    std::optional<int> m_pendingDeleteIdx;
};
