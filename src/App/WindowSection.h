#pragma once

// What the main window needs of the view model behind one section (notes or passwords): its
// item list and load state, the tab lists of both panes, reopening saved and closed tabs, opening
// an item from a link, and loading a revision for a reopened revision tab. The window restores,
// saves and routes tabs through this and nothing else, so the notes and passwords view models
// plug in by implementing it.

#include "Tabs/DetailTabType.h"
#include "Tabs/TabStateMgr.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

class DetailTabLists;

// The section's change notices.
class WindowSectionEvents : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // The list loaded successfully for the first time.
    void listLoadedOnce();
    // The number of listed items changed.
    void itemCountChanged();
    // The listed items changed in any way (the list screen redraws).
    void itemsChanged();
};

class WindowSection {
public:
    enum class Family { notes, passwords };
    using SavedTab = TabStateMgr::SavedTab;

    virtual ~WindowSection() = default;

    virtual Family family() const = 0;
    virtual DetailTabLists& lists() = 0;
    virtual WindowSectionEvents& events() = 0;

    // ---- the list
    virtual bool hasLoadedListOnce() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool hasPerformedInitialLoad() const = 0;
    virtual void initialLoadIfNeeded() = 0;
    virtual int itemCount() const = 0;
    // The item is in the list as shown.
    virtual bool listsItem(const QString& fileId) const = 0;
    // Every listed id, filters aside.
    virtual QSet<QString> allItemIds() const = 0;
    // Ids whose edit drafts are kept although their items are not listed.
    virtual QSet<QString> absentKeptDrafts() const { return {}; }

    // ---- tabs
    // Reopens saved tabs in a pane and selects `selectedId`, skipping items that no longer
    // exist (the right pane also skips tabs open in the left one). False while the list has not
    // loaded.
    virtual bool restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId) = 0;
    // The saved forms of a pane's tabs.
    virtual QList<SavedTab> savedTabs(PaneId pane) const = 0;
    // Opens a listed item in a tab (a link), without edit mode.
    virtual void openItem(const QString& fileId) = 0;
    // The loading tab of a listed item's revision history, or nothing when it is not listed.
    virtual std::optional<DetailTabType> loadingRevisionTab(const QString& fileId) const = 0;
    // The loaded revision tab of a listed item, or nothing when its data cannot be loaded.
    virtual QCoro::Task<std::optional<DetailTabType>> loadRevisionTab(QString fileId) = 0;
    // Passwords: the number of passwords grouped under the root domain.
    virtual int groupSize(const QString& rootDomain) const { return 0; }
    // Loads again the error tabs of items whose edit mode is being restored.
    virtual void retryFailedRestoredEditTabs() {}
    // Passwords: opens an empty new-password tab in the pane and selects it.
    virtual void openNewTab(PaneId pane) { (void)pane; }
};
