/*
 * Keeps the list entries and open tabs of the notes and passwords sections. A fetch delivers raw
 * records, the subclass's entryOf turns those of its own kind into entries, and setEntries
 * publishes them through the section's events. Tabs are then built from the entries, so restoring
 * them has to wait for the first successful load. Logout clears everything and makes the result of
 * a running fetch void.
 */
#include "App/ShellSectionVM.h"

#include "Net/API.h"
#include "Passwords/FaviconCache.h"
#include "Platform/AppLogger.h"
#include "Platform/NotificationHub.h"
#include "Records/FileParser.h"
#include "Tabs/TabNotifications.h"

#include <QPointer>

namespace {

const QString kShellTag = QStringLiteral("[MainWindow] ");

// Compares ids and their order only; tabs with the same id but different contents count as the
// same.
bool sameTabs(const DetailTabList& a, const DetailTabList& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id() != b[i].id()) return false;
    return true;
}

void postTabStateChanged()
{
    NotificationHub::shared().post(TabNotifications::tabStateChanged);
}

}  // namespace

ShellListFetch liveListFetch()
{
    return []() -> QCoro::Task<std::optional<PlainRows>> {
        auto result = co_await API::shared().fileList(false);
        // Nothing means the request failed, which load() treats differently from an empty list: a
        // failure keeps the present entries, an empty list removes them.
        if (!result.ok()) co_return std::nullopt;
        co_return std::move(result.value().list);
    };
}

// ---- the shared core ------------------------------------------------------------------------------

ShellSectionCore::ShellSectionCore(Family family, ShellListFetch fetch) : m_family(family), m_fetch(std::move(fetch))
{
    NotificationHub& hub = NotificationHub::shared();
    hub.observe(QStringLiteral("AppState.userDidLogout"), &m_events, [this](const Notification&) { clear(); });
    for (const char* name : {"WsMgr.fileListUpdated", "WsMgr.shareReceived"}) {
        hub.observe(QString::fromLatin1(name), &m_events, [this](const Notification&) {
            // Before the first load there is nothing to refresh, and that load will fetch the
            // current list anyway.
            if (m_performed) reload();
        });
    }
}

ShellSectionCore::~ShellSectionCore() = default;

// The pointer leads into m_entries, so it must not be kept across setEntries or an await.
const ShellSectionCore::Entry* ShellSectionCore::entry(const QString& fileId) const
{
    for (const Entry& e : m_entries)
        if (e.id == fileId) return &e;
    return nullptr;
}

QSet<QString> ShellSectionCore::allItemIds() const
{
    QSet<QString> ids;
    for (const Entry& e : m_entries) ids.insert(e.id);
    return ids;
}

void ShellSectionCore::initialLoadIfNeeded()
{
    // m_performed is set when a load starts, not when it succeeds, so a failed first load is not
    // repeated from here; a later list notification or a direct reload() fetches again.
    if (m_performed || m_loading) return;
    reload();
}

// At most one fetch runs for the current session. Calls made meanwhile are merged: three during
// one load lead to a single further load, which picks up changes the running fetch may have
// missed.
void ShellSectionCore::reload()
{
    if (m_loading) {
        m_reloadAgain = true;
        return;
    }
    // Dropping the QCoro task does not cancel the coroutine; it runs on by itself, which is why
    // load() has to check that its owner still exists.
    auto task = load();
    Q_UNUSED(task);
}

QCoro::Task<void> ShellSectionCore::load()
{
    // m_events is a member, so its guard turns null when this object is destroyed.
    QPointer<WindowSectionEvents> alive(&m_events);
    m_loading = true;
    m_performed = true;
    const quint64 generation = m_generation;
    const std::optional<PlainRows> rows = co_await m_fetch();
    // The guard comes first because reading m_generation needs a living object. After a clear()
    // the stale load leaves m_loading alone, as the flag may by now belong to a newer load.
    if (!alive || generation != m_generation) co_return;
    m_loading = false;
    if (rows) {
        QList<Entry> entries;
        for (const PlainMap& r : *rows)
            if (auto e = entryOf(r)) entries << std::move(*e);
        setEntries(std::move(entries));
        if (!m_loadedOnce) {
            // Set before the signal, with the entries already in place, so that a slot calling
            // restoreTabs is not turned away.
            m_loadedOnce = true;
            Q_EMIT m_events.listLoadedOnce();
        }
    } else {
        logWarning(kShellTag + QStringLiteral("清單載入失敗"));
    }
    // The flag is reset before reload(), otherwise each load would start another. This also runs
    // after a failed fetch.
    if (m_reloadAgain) {
        m_reloadAgain = false;
        reload();
    }
}

// The new entries are in place before either signal, so slots see the new list. Swapping three
// entries for three others raises itemsChanged alone; going from three to four raises
// itemCountChanged first.
void ShellSectionCore::setEntries(QList<Entry> entries)
{
    const bool countChanged = entries.size() != m_entries.size();
    m_entries = std::move(entries);
    if (countChanged) Q_EMIT m_events.itemCountChanged();
    Q_EMIT m_events.itemsChanged();
}

void ShellSectionCore::clear()
{
    // Makes a suspended load() discard its rows, which would otherwise bring the former session's
    // entries back after logout. With m_loading reset as well, a new load can start without
    // waiting for the old fetch.
    ++m_generation;
    m_loading = false;
    m_performed = false;
    m_loadedOnce = false;
    m_reloadAgain = false;
    for (PaneId p : {PaneId::left, PaneId::right}) {
        m_lists.setTabs(p, {});
        m_lists.setSelectedTabId(p, std::nullopt);
    }
    setEntries({});
}

// Returns false until the list has loaded once, as no saved tab can be matched before that.
// Afterwards it returns true even if no tab could be restored.
bool ShellSectionCore::restoreTabs(PaneId pane, const QList<SavedTab>& saved, const std::optional<QString>& selectedId)
{
    if (!m_loadedOnce) return false;
    const bool passwords = m_family == Family::passwords;
    // Works on a copy that starts with the open tabs, so restored tabs are added behind them and
    // nothing is closed.
    DetailTabList tabs = m_lists.tabs(pane);
    const DetailTabList& left = m_lists.tabs(PaneId::left);
    for (const SavedTab& s : saved) {
        std::optional<DetailTabType> tab;
        if (passwords && s.fileType == QLatin1String("pswdgroup") && s.rootDomain) {
            // A group comes back only while at least one listed password still belongs to it.
            if (groupSize(*s.rootDomain) > 0) tab = DetailTabType::pswdGroup(*s.rootDomain);
        } else if (s.fileType == (passwords ? QLatin1String("pswd") : QLatin1String("note"))) {
            if (const Entry* e = entry(s.fileId)) tab = e->viewTab;
        }
        if (!tab) continue;
        if (indexOfTab(tabs, tab->id()) >= 0) continue;
        // A tab open on the left is not repeated on the right. The check sees what the left pane
        // holds now, so the left pane needs restoring first.
        if (pane == PaneId::right && indexOfTab(left, tab->id()) >= 0) continue;
        tabs << *tab;
    }
    // Has to be worked out before setTabs replaces the list it is compared with.
    const bool changed = !sameTabs(tabs, m_lists.tabs(pane));
    m_lists.setTabs(pane, tabs);
    // The saved selection wins if its tab is present; otherwise an existing selection stays, and
    // only a pane without one falls back to its first tab.
    if (selectedId && indexOfTab(tabs, *selectedId) >= 0) m_lists.setSelectedTabId(pane, selectedId);
    else if (!m_lists.selectedTabId(pane) && !tabs.isEmpty()) m_lists.setSelectedTabId(pane, tabs.first().id());
    if (changed) postTabStateChanged();
    return true;
}

QList<WindowSection::SavedTab> ShellSectionCore::savedTabs(PaneId pane) const
{
    return TabStateMgr::savedTabs(m_lists.tabs(pane), m_family == Family::passwords, {});
}

// Opens an item at most once across both panes: a tab found in either is selected where it is, and
// a new one goes to the left pane. An id that is not listed does nothing.
void ShellSectionCore::openItem(const QString& fileId)
{
    const Entry* e = entry(fileId);
    if (!e) return;
    const QString tabId = e->viewTab.id();
    for (PaneId p : {PaneId::left, PaneId::right}) {
        if (indexOfTab(m_lists.tabs(p), tabId) >= 0) {
            m_lists.setSelectedTabId(p, tabId);
            postTabStateChanged();
            return;
        }
    }
    DetailTabList tabs = m_lists.tabs(PaneId::left);
    tabs << e->viewTab;
    m_lists.setTabs(PaneId::left, tabs);
    m_lists.setSelectedTabId(PaneId::left, tabId);
    postTabStateChanged();
}

std::optional<DetailTabType> ShellSectionCore::loadingRevisionTab(const QString& fileId) const
{
    const Entry* e = entry(fileId);
    if (!e) return std::nullopt;
    return e->loadingRevision;
}

QCoro::Task<std::optional<DetailTabType>> ShellSectionCore::loadRevisionTab(QString fileId)
{
    // A revision needs the item's decrypted data, which these owners never hold.
    Q_UNUSED(fileId);
    co_return std::nullopt;
}

int ShellSectionCore::groupSize(const QString& rootDomain) const
{
    int n = 0;
    for (const Entry& e : m_entries)
        if (e.groupKey == rootDomain) ++n;
    return n;
}

// ---- notes ------------------------------------------------------------------------------------------

ShellNotesVM::ShellNotesVM(ShellListFetch fetch, QObject* parent)
    : ShellTabsVM(Family::notes, std::move(fetch), parent)
{
}

std::optional<ShellSectionCore::Entry> ShellNotesVM::entryOf(const PlainMap& record) const
{
    // The fetched list is not split by kind, so a record that does not parse as a note is simply
    // left out of this section.
    const auto item = FileParser::noteItem(record);
    if (!item) return std::nullopt;
    return Entry{item->id,
                 item->title,
                 {},
                 DetailTabType::note(NoteData{*item, {}, {}}),
                 DetailTabType::loadingRevisionNote(*item),
                 {}};
}

QCoro::Task<std::optional<NoteData>> ShellNotesVM::fetchNoteDetails(QString fileId, PlainMap fileKeyData)
{
    Q_UNUSED(fileId);
    Q_UNUSED(fileKeyData);
    co_return std::nullopt;
}

QCoro::Task<void> ShellNotesVM::toggleCheckbox(QString fileId, int lineIndex, bool checked)
{
    Q_UNUSED(fileId);
    Q_UNUSED(lineIndex);
    Q_UNUSED(checked);
    co_return;
}

bool ShellNotesVM::isReadOnlyShare(const NoteData& data) const
{
    // The listed item is preferred to the tab's copy, which may date from before the permission
    // changed; the copy serves when the item is no longer listed.
    const auto listed = listedNote(data.item.id);
    return listed.value_or(data.item).sharePerm == QLatin1String("r");
}

std::optional<NoteItem> ShellNotesVM::listedNote(const QString& fileId) const
{
    const Entry* e = entry(fileId);
    if (!e || !e->viewTab.noteItem()) return std::nullopt;
    return *e->viewTab.noteItem();
}

QCoro::Task<FileWriteOutcome> ShellNotesVM::updateNote(NoteData data, QString title, QString content)
{
    Q_UNUSED(data);
    Q_UNUSED(title);
    Q_UNUSED(content);
    co_return FileWriteOutcome::failed();
}

// ---- passwords --------------------------------------------------------------------------------------

ShellPswdsVM::ShellPswdsVM(ShellListFetch fetch, QObject* parent)
    : ShellTabsVM(Family::passwords, std::move(fetch), parent)
{
}

std::optional<ShellSectionCore::Entry> ShellPswdsVM::entryOf(const PlainMap& record) const
{
    const auto item = FileParser::pswdItem(record);
    if (!item) return std::nullopt;
    // An item without a site is grouped under its own id. Two such items thus form two groups of
    // one, where an empty key would have joined them into a group of two.
    const QString group = item->url.trimmed().isEmpty() ? item->id : FaviconCache::rootDomain(item->url);
    return Entry{item->id,
                 item->title,
                 item->url,
                 DetailTabType::pswd(PswdData{*item, {}, {}, {}}),
                 DetailTabType::loadingRevisionPswd(*item),
                 group};
}

QCoro::Task<std::optional<PswdData>> ShellPswdsVM::fetchPswdDetails(QString fileId, PlainMap fileKeyData)
{
    Q_UNUSED(fileId);
    Q_UNUSED(fileKeyData);
    co_return std::nullopt;
}

bool ShellPswdsVM::isReadOnlyShare(const PswdData& data) const
{
    // As with notes, the permission in the current list takes precedence over the one the open tab
    // was built with.
    const auto listed = listedPswd(data.item.id);
    return listed.value_or(data.item).sharePerm == QLatin1String("r");
}

std::optional<PswdItem> ShellPswdsVM::listedPswd(const QString& fileId) const
{
    const Entry* e = entry(fileId);
    if (!e || !e->viewTab.pswdItem()) return std::nullopt;
    return *e->viewTab.pswdItem();
}

QCoro::Task<FileWriteOutcome> ShellPswdsVM::updatePswd(PswdData data, QString title, QString url, QString username,
                                                     QString password, QString notes)
{
    Q_UNUSED(data);
    Q_UNUSED(title);
    Q_UNUSED(url);
    Q_UNUSED(username);
    Q_UNUSED(password);
    Q_UNUSED(notes);
    co_return FileWriteOutcome::failed();
}

// Adds a new tab at the end of the chosen pane and selects it, without looking for an unfinished
// one to reuse.
void ShellPswdsVM::openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, bool inSplit)
{
    const PaneId pane = inSplit ? PaneId::right : PaneId::left;
    // Built once and kept, so that the id selected below is that of the tab just added.
    const DetailTabType tab = DetailTabType::newPswd(NewTabState::fresh(false, prefillTitle, prefillUrl));
    DetailTabList tabs = lists().tabs(pane);
    tabs << tab;
    lists().setTabs(pane, tabs);
    lists().setSelectedTabId(pane, tab.id());
    postTabStateChanged();
}

void ShellPswdsVM::openNewTab(PaneId pane)
{
    openNewPswdTab({}, {}, pane == PaneId::right);
}

#include "moc_ShellSectionVM.cpp"

#include "moc_WindowSection.cpp"
