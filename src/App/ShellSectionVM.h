#pragma once

// The shell's own owners of the notes and passwords sections until their view models exist: the
// active records the server lists, read as list items by the records library, the tab lists of
// both panes, and the tab operations the window and the detail panes call. Opening an item shows
// its tab with the listed fields only: item bodies and secrets are fetched by the view models
// that replace these.
//
// The list is fetched on first demand and again when the push channel reports a changed list or
// a received share; logout empties it. GUI thread.

#include "App/WindowSection.h"
#include "Packages/Tervin/PlainValue.h"
#include "Tabs/DetailPanes.h"
#include "Tabs/DetailTabServices.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

using PlainRows = std::vector<PlainMap>;
// The full list of server records, or nothing when it could not be read.
using ShellListFetch = std::function<QCoro::Task<std::optional<PlainRows>>()>;

// The list of the server client (API::shared()).
ShellListFetch liveListFetch();

class ShellSectionCore : public WindowSection {
public:
    struct Entry {
        QString id;
        QString title;
        QString detail;  // second line of a row (a password's site)
        DetailTabType viewTab;
        DetailTabType loadingRevision;
        QString groupKey;  // passwords: registrable domain, or the id without a link
    };

    ShellSectionCore(Family family, ShellListFetch fetch);
    ~ShellSectionCore() override;

    const QList<Entry>& entries() const { return m_entries; }
    const Entry* entry(const QString& fileId) const;
    // Fetches the list again (also when it was loaded before).
    void reload();
    // Forgets the list and the tabs (logout).
    void clear();

    // ---- WindowSection
    Family family() const override { return m_family; }
    DetailTabLists& lists() override { return m_lists; }
    WindowSectionEvents& events() override { return m_events; }
    bool hasLoadedListOnce() const override { return m_loadedOnce; }
    bool isLoading() const override { return m_loading; }
    bool hasPerformedInitialLoad() const override { return m_performed; }
    void initialLoadIfNeeded() override;
    int itemCount() const override { return int(m_entries.size()); }
    bool listsItem(const QString& fileId) const override { return entry(fileId) != nullptr; }
    QSet<QString> allItemIds() const override;
    bool restoreTabs(PaneId pane, const QList<SavedTab>& tabs, const std::optional<QString>& selectedId) override;
    QList<SavedTab> savedTabs(PaneId pane) const override;
    void openItem(const QString& fileId) override;
    std::optional<DetailTabType> loadingRevisionTab(const QString& fileId) const override;
    QCoro::Task<std::optional<DetailTabType>> loadRevisionTab(QString fileId) override;
    int groupSize(const QString& rootDomain) const override;

protected:
    virtual std::optional<Entry> entryOf(const PlainMap& record) const = 0;

private:
    QCoro::Task<void> load();
    void setEntries(QList<Entry> entries);

    Family m_family;
    ShellListFetch m_fetch;
    DetailTabLists m_lists;
    WindowSectionEvents m_events;
    QList<Entry> m_entries;
    bool m_loading = false;
    bool m_performed = false;
    bool m_loadedOnce = false;
    bool m_reloadAgain = false;
    quint64 m_generation = 0;
};

// The answers the detail panes get from these owners: no editing, no drafts, no fetches of their
// own in flight; a failed tab is simply opened again, and deleting or leaving a share is not
// offered by them (false).
template <typename TabsVM>
class ShellTabsVM : public TabsVM, public ShellSectionCore {
public:
    ShellTabsVM(WindowSection::Family family, ShellListFetch fetch, QObject* parent)
        : TabsVM(parent), ShellSectionCore(family, std::move(fetch))
    {
    }
    bool editingHasChanges(const QString&) const override { return false; }
    bool isRestoringEdit(const QString&) const override { return false; }
    void removeRestoringEdit(const QString&) override {}
    void setCloseConfirm(const std::optional<QString>&, bool) override {}
    bool hasEditTab(const QString&) const override { return false; }
    void endEditing(const QString&) override {}
    void cancelDecryptRequest(const QString&) override {}
    void cancelRevisionDecryptRequest(const QString&) override {}
    void retryTab(const QString& fileId) override { openItem(fileId); }
    QCoro::Task<bool> exitShare(QString) override { co_return false; }
    QCoro::Task<bool> deleteItem(QString) override { co_return false; }
};

class ShellNotesVM : public ShellTabsVM<NotesTabsVM> {
    Q_OBJECT
public:
    explicit ShellNotesVM(ShellListFetch fetch = liveListFetch(), QObject* parent = nullptr);

    QCoro::Task<std::optional<NoteData>> fetchNoteDetails(QString fileId, PlainMap fileKeyData) override;
    void applyRemoteUpdate(const QString&, const NoteData&, bool) override {}
    void clearEditingLiveState(const QString&) override {}
    QCoro::Task<void> toggleCheckbox(QString fileId, int lineIndex, bool checked) override;
    bool isReadOnlyShare(const NoteData& data) const override;
    std::optional<NoteItem> listedNote(const QString& fileId) const override;
    QCoro::Task<FileWriteOutcome> updateNote(NoteData data, QString title, QString content) override;

protected:
    std::optional<Entry> entryOf(const PlainMap& record) const override;
};

class ShellPswdsVM : public ShellTabsVM<PswdsTabsVM> {
    Q_OBJECT
public:
    explicit ShellPswdsVM(ShellListFetch fetch = liveListFetch(), QObject* parent = nullptr);

    QCoro::Task<std::optional<PswdData>> fetchPswdDetails(QString fileId, PlainMap fileKeyData) override;
    void applyRemoteUpdate(const QString&, const PswdData&, bool) override {}
    bool isReadOnlyShare(const PswdData& data) const override;
    std::optional<PswdItem> listedPswd(const QString& fileId) const override;
    QCoro::Task<FileWriteOutcome> updatePswd(PswdData data, QString title, QString url, QString username,
                                             QString password, QString notes) override;
    bool isGroupLoading(const QString&) const override { return false; }
    void openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, bool inSplit) override;
    void openNewTab(PaneId pane) override;

protected:
    std::optional<Entry> entryOf(const PlainMap& record) const override;
};
