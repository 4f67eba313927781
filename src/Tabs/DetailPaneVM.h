#pragma once

// The logic of one detail pane, without widgets: which tab is shown, closing tabs with everything
// that goes with them, the actions the tab screens call back, restoring a version from a revision
// tab, the pane's keyboard commands and focus bookkeeping, and the drag-and-drop decisions of its
// tab strip. The pane widget (DetailTabView) draws from it and forwards user input to it.
//
// The pane owns no tabs: it reads and writes its pane's list and selection in DetailTabLists
// (held by the view model of the section), and shares the focused pane and the dragged tab with
// the other pane through DetailPanes.

#include "Platform/Clock.h"
#include "Tabs/DetailSearchState.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/DetailTabType.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>
#include <variant>

class DetailPanes;
struct Notification;

class DetailPaneVM : public QObject {
    Q_OBJECT
public:
    // The item whose history a detail screen opens.
    using RevisionDataType = std::variant<NoteData, PswdData>;

    // Actions of the screen that holds the panes; any may be left empty.
    struct Hooks {
        std::function<void()> onClose;  // the pane's last tab closed
        std::function<void(const ClosedDetailTab&)> onTabClosed;
        std::function<void()> onSplitTab;
        std::function<void(const QString& tabId, int index)> onCrossPaneDrop;
        std::function<void(const QString& tabId)> onSplitDrop;
        std::function<void()> onOverflowPrev;
        std::function<void()> onOverflowNext;
    };

    DetailPaneVM(DetailPanes* panes, PaneId pane, DetailSearchState* search, QObject* parent = nullptr);
    ~DetailPaneVM() override;

    void setViewModels(NotesTabsVM* notes, PswdsTabsVM* pswds);
    void setUnlockSource(UnlockStateSource* unlock);
    void setHooks(Hooks hooks);
    const Hooks& hooks() const { return m_hooks; }

    // Reads.
    PaneId paneId() const { return m_pane; }
    DetailPanes& panes() const { return *m_panes; }
    DetailSearchState& search() const { return *m_search; }
    NotesTabsVM* notesVM() const { return m_notes; }
    PswdsTabsVM* pswdsVM() const { return m_pswds; }
    const DetailTabList& tabs() const;
    std::optional<QString> selectedTabId() const;
    std::optional<DetailTabType> selectedTab() const;
    bool isFocused() const;
    bool hasSplit() const;
    UnlockState unlockState() const;
    QUuid claimOwner() const { return m_claimOwner; }
    // The focused pane shows a read-only view tab (its page keys are live).
    bool isFocusedViewTab() const;
    // The (tab, pane) this pane claims for the window's search keys, when it claims one.
    std::optional<std::pair<QString, PaneId>> searchClaimKey() const;
    bool isGroupLoading(const DetailTabType& tab) const;
    bool hasEditingChanges(const DetailTabType& tab) const;
    // A tab with unsaved work: a new item with changes, or an edit that differs from its base.
    bool isDirty(const DetailTabType& tab) const;
    // An error tab of an item being reopened in edit mode shows the waiting card while locked.
    bool showsWaitingCardForError(const DetailTabType& tab) const;
    // The kind's screen needs a view model this pane lacks: the content stays empty.
    bool lacksViewModelFor(const DetailTabType& tab) const;

    // Selection and focus.
    void selectTab(const QString& tabId);  // a click on a tab: focus the pane, then select
    void selectTabAt(int index);           // position shortcuts; out of range: nothing
    void focusPane();

    // Closing and the screens' actions.
    void closeTab(const QString& tabId, bool record = true);
    bool restoresAsEditing(const DetailTabType& tab) const;
    void switchToEdit(const DetailTabType& tab);
    void deleteItem(const DetailTabType& tab);
    void addSameDomainPassword(const PswdData& data);
    void showRevisions(const RevisionDataType& data);
    void openRevisionTab(const RevisionDataType& data);
    void recordSavedTab(const DetailTabType& saved, const DetailTabType& replacing);
    void reportMatchCount(int count, const QString& tabId);
    void reportMatch(int count, int index, const QString& tabId);
    void retryTab(const DetailTabType& tab);
    void retryUnlock();
    // No action for a read-only shared note or a decrypt-failed placeholder.
    std::function<void(int lineIndex, bool checked)> checkboxToggleAction(const NoteData& data);

    // Restoring a version from a revision tab. No action for an item shared read-only.
    std::function<void(const QString& content)> noteRestoreAction(const NoteData& revisionData);
    std::function<void(const QString& username, const QString& password, const QString& notes)>
    pswdRestoreAction(const PswdData& revisionData);
    void restoreNoteRevision(const NoteData& revisionData, const QString& content);
    void restorePswdRevision(const PswdData& revisionData, const QString& username, const QString& password,
                             const QString& notes);
    void finishNoteRestore(const NoteData& revisionData, const FileUpdateResult& result, const QString& content);
    void finishPswdRestore(const PswdData& revisionData, const FileUpdateResult& result, const QString& username,
                           const QString& password, const QString& notes);

    // Keyboard commands of the focused pane.
    void closeSelectedTab();
    void selectPreviousTab();
    void selectNextTab();
    // Posts a page-scroll command for the selected view tab; false when none is selected.
    bool pageScroll(const QString& command);

    // The pane came on or left the screen.
    void onPaneAppear();
    void onPaneDisappear();
    bool isOnScreen() const { return m_onScreen; }
    void syncSearchShortcutClaim();
    void releaseTextFocusForViewTab();
    void handleSearchShortcut(const Notification& n);
    void handlePaneFocusRequest(const Notification& n);
    // A left mouse-up: a drag that ended outside every target leaves no drag state behind.
    void mouseReleased();
    void clearTabDrag();

    // Drag and drop in the strip and over the pane.
    const std::optional<QString>& dropTargetTabId() const { return m_dropTargetTabId; }
    const std::optional<DetailTabDropEdge>& dropTargetEdge() const { return m_dropTargetEdge; }
    void startDrag(const QString& tabId);
    // The drag moved over a tab cell `cellWidth` wide at `x` in the cell (width 0: not measured).
    void dragOverTab(const QString& cellTabId, double cellWidth, double x);
    void dragLeftTab(const QString& cellTabId);
    bool dropOnTab();
    // The strip's end and the split-button area.
    void dragEnteredStripEnd();
    bool dropOnStripEnd();
    bool showsSplitZone() const;
    bool showsCrossPaneOverlay() const;
    void performSplitDrop();
    void performCrossPaneDrop();

Q_SIGNALS:
    // Anything the pane draws from changed.
    void changed();
    // The keyboard focus should leave a text field or text view (a view tab came to front).
    void resignTextFocus();
    // The pane was asked to take the keyboard focus.
    void keyboardFocusRequested();
    // The user chose the selected tab: the keyboard goes into its screen.
    void contentKeyboardRequested();
    // The selected tab turned into its editor: the keyboard goes to where the editor starts.
    void editorKeyboardRequested();
    // An edit tab brought back by the restore (after a new start, or once the Safe answered) has
    // its editor now, in the focused pane: the keyboard goes there unless the user is typing
    // elsewhere already.
    void restoredEditorKeyboardRequested();

private:
    void setTabs(DetailTabList tabs);
    void setSelectedTabId(std::optional<QString> id);
    void setDropTarget(std::optional<QString> id, std::optional<DetailTabDropEdge> edge);
    void requestUnsavedClose(const QString& tabId, const QString& itemKey, DetailItemsVM* vm);
    void cleanUpClosedTab(const DetailTabType& tab);
    void showRestored(const QString& revisionTabId, const QString& itemId,
                      const std::function<DetailTabType()>& restoredTab);
    void applyRefreshedData(const QString& fileId, const DetailTabType& tab);
    void moveWithinPane(qsizetype from, qsizetype offset);
    void onStateChanged();
    // Follows a restored edit tab from its loading card to its editor (restoredEditorKeyboardRequested).
    void followRestoredEditor();
    DetailItemsVM* vmFor(const DetailTabType& tab) const;

    DetailPanes* m_panes;
    PaneId m_pane;
    QPointer<DetailSearchState> m_search;  // the window's; it may go first at shutdown
    QPointer<NotesTabsVM> m_notes;
    QPointer<PswdsTabsVM> m_pswds;
    QPointer<UnlockStateSource> m_unlock;
    Hooks m_hooks;
    QUuid m_claimOwner = QUuid::createUuid();
    std::optional<QString> m_dropTargetTabId;
    std::optional<DetailTabDropEdge> m_dropTargetEdge;
    bool m_onScreen = false;
    bool m_wasFocusedViewTab = false;
    // The item whose selected tab is still loading (or waiting) on its way to its restored editor.
    std::optional<QString> m_restoringEditorItem;
    bool m_restoredEditorWaits = false;
    bool m_appearedOnce = false;
    std::optional<std::pair<QString, PaneId>> m_lastClaimKey;
};
