#pragma once

// What the main window brings back and writes away: unsaved new items reopened from their
// drafts once per session, edit drafts checked against the loaded lists, the saved open tabs of
// both panes restored section by section as soon as that section's list has loaded, an item link
// that waits for the lists, and the tab layout written whenever it changes. A section that has
// not been restored yet is carried over from the stored state when saving, so an empty pane of a
// list still loading never overwrites it. GUI thread.

#include "Tabs/TabStateMgr.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class AppState;
class MainWindowVM;
class WindowSection;

// One unsaved new item, as the draft store lists it.
struct NewItemDraft {
    QString tabId;
    QString title;
    bool isSheet = false;
};

// The draft store as the window uses it; unset entries do nothing (no drafts).
struct WindowDraftHooks {
    std::function<void(const QString& safeId)> migrateDrafts;
    // Removes the edit drafts under the key prefix whose items are neither listed nor kept.
    std::function<void(const QString& prefix, const QSet<QString>& listedIds, const QSet<QString>& keptIds)>
        reconcileEditDrafts;
    std::function<QList<NewItemDraft>(const QString& safeId)> noteDrafts;
    std::function<QList<NewItemDraft>(const QString& safeId)> pswdDrafts;
};

class WindowRestore : public QObject {
    Q_OBJECT
public:
    WindowRestore(AppState& appState, MainWindowVM& window, WindowSection& notes, WindowSection& pswds,
                  TabStateMgr& tabStateMgr, QObject* parent = nullptr);

    // Installs the operations into the window's hooks and follows the sections' list loads.
    void install();

    WindowDraftHooks& drafts() { return m_drafts; }
    // Shows the "Access Denied" alert for an item link (the widget layer installs it).
    void setAccessDeniedPresenter(std::function<void(const QString& ownerSafeId)> show);
    // Whether a sheet's last formula evaluation did not finish (such sheets are not reopened).
    void setEvalInterrupted(std::function<bool(const QString& fileId)> predicate);

    void restoreEditDrafts();
    void restoreNewDrafts();
    void restoreTabState();
    void saveTabState();
    void openPendingDeeplink();

Q_SIGNALS:
    // Saved tabs or unsaved new items of the session came back in their panes.
    void tabsReopened();

private:
    bool isUnlocked() const;
    std::optional<QString> safeIdOfSession() const;
    void showAccessDenied(const QString& ownerSafeId);
    int restoreDraftTabs(WindowSection& section, const QList<NewItemDraft>& drafts, bool notes);

    AppState& m_appState;
    MainWindowVM& m_window;
    WindowSection& m_notes;
    WindowSection& m_pswds;
    TabStateMgr& m_tabs;
    WindowDraftHooks m_drafts;
    std::function<void(const QString&)> m_accessDenied;
    std::function<bool(const QString&)> m_evalInterrupted;
};
