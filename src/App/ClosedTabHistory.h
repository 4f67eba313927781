#pragma once

// The detail tabs the user closed in this session, newest last, at most 25, each with the Safe
// that was current; Shift+Cmd+T brings the newest one of the current Safe back into the pane and
// at the place it had, switching the section, selecting the tab, saving the tab state and moving
// the keyboard focus to the pane. Entries whose item is gone are dropped and the next older one
// is tried in the same press. Lives in memory only; emptied when the Safe changes or the session
// ends. GUI thread.

#include "Tabs/DetailTabType.h"

#include <QList>
#include <QObject>
#include <QString>

class AppState;
class MainWindowVM;
class WindowSection;

struct ClosedTabHistoryEntry {
    QString safeId;
    ClosedDetailTab closedTab;
    friend bool operator==(const ClosedTabHistoryEntry&, const ClosedTabHistoryEntry&) = default;
};

class ClosedTabHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int limit = 25;

    ClosedTabHistory(AppState& appState, MainWindowVM& window, WindowSection& notes, WindowSection& pswds,
                     QObject* parent = nullptr);

    // Installs the reopen and clear operations into the window's hooks.
    void install();

    const QList<ClosedTabHistoryEntry>& entries() const { return m_entries; }
    // The tab-closed callback of both sections' detail panes.
    void appendClosedTab(const ClosedDetailTab& tab);
    void reopenClosedTab();
    // True when a tab is shown now (a revision tab shows while it loads).
    bool reopen(const ClosedTabHistoryEntry& entry, int historyIndex);
    // Puts an entry back after a failed reopen.
    void recordClosedTab(const ClosedTabHistoryEntry& entry, int position);
    // Saves the tab state, then on the next turn asks the pane to take the keyboard focus.
    void focusPane(PaneId pane);
    void clear() { m_entries.clear(); }

private:
    WindowSection& sectionOf(const ClosedDetailTabTarget& target) const;
    void switchSection(const ClosedDetailTabTarget& target);
    void trim();
    bool reopenPrimary(const ClosedTabHistoryEntry& entry, WindowSection& section);
    bool reopenRevision(const ClosedTabHistoryEntry& entry, int historyIndex, WindowSection& section);
    void insertAndSelect(WindowSection& section, PaneId pane, int index, const DetailTabType& tab);
    bool sessionReady() const;

    AppState& m_appState;
    MainWindowVM& m_window;
    WindowSection& m_notes;
    WindowSection& m_pswds;
    QList<ClosedTabHistoryEntry> m_entries;
};
