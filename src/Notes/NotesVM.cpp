// The note list: construction and wiring, loading, logout, the updates that pushes and
// incremental lists bring, parsing, search, tag filter and order.

#include "Notes/NotesVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Notes/NotesVMParts.h"
#include "Records/ListSearch.h"
#include "Platform/NotificationHub.h"
#include "Records/DraftMgr.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Sheets/SheetEditVM.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

#include <QPointer>

using namespace notes;

// ---- construction and wiring --------------------------------------------------------------------

NotesVM::NotesVM(Deps deps, QObject* parent) : ItemVMCore(deps, parent)
{
    // A change of the tag filter; the value at subscription time is not a change.
    connect(&tags(), &TagsMgr::activeFilterChanged, this, &NotesVM::applyFilter, Qt::QueuedConnection);
    NotificationHub::shared().observe(LocalDecCache::changedNotification, this, [this](const Notification&) {
        // A cache change can alter only which bodies a search matches, so the list is filtered
        // again only while a query stands; a blank or all-space query does not depend on the
        // cache.
        if (!m_searchQuery.trimmed().isEmpty()) applyFilter();
    });
    setupSubscriptions();
}

NotesVM::~NotesVM() = default;

QString NoteKind::editDraftKey(const QString& safeId, const QString& fileId)
{
    return DraftMgr::noteEditKey(safeId, fileId);
}

std::optional<QString> NoteKind::loadedBanner(qsizetype count)
{
    if (count == 0) return std::nullopt;
    // The number goes in after notes::ui has returned its text, so that text must keep the literal
    // %d. With the text as given here, a count of 3 yields "Loaded 3 notes"; a count of 0 has
    // already returned without a banner.
    return notes::ui("Loaded %d notes").replace(QStringLiteral("%d"), QString::number(count));
}

// ---- published state ----------------------------------------------------------------------------

void NotesVM::setPendingMergeConflict(std::optional<MergeConflict> conflict)
{
    m_pendingMergeConflict = std::move(conflict);
    // Emitted on every call, even when there was no conflict before and there is none now, as can
    // happen at logout.
    Q_EMIT pendingMergeConflictChanged();
}

// Like the three setters after it, this replaces the key's earlier value and emits no signal.
void NotesVM::setEditingLiveTitle(const QString& key, const QString& title)
{
    m_editingLiveTitle.insert(key, title);
}

void NotesVM::setEditingLiveContent(const QString& key, const QString& content)
{
    m_editingLiveContent.insert(key, content);
}

void NotesVM::setEditingLiveTags(const QString& key, const QStringList& tags)
{
    m_editingLiveTags.insert(key, tags);
}

void NotesVM::setEditingLiveSheetJson(const QString& key, const QString& json)
{
    m_editingLiveSheetJson.insert(key, json);
}

void NotesVM::setSheetEditSessionMounted(const QString& fileId, bool mounted)
{
    // A set, not a counter: after two mounts of the same file, a single unmount marks it as off
    // screen.
    if (mounted) m_mountedSheetEditSessionIds.insert(fileId);
    else m_mountedSheetEditSessionIds.remove(fileId);
}

void NotesVM::setShowNewNoteCloseConfirm(bool show)
{
    setShowNewCloseConfirm(show);
}

void NotesVM::publishItems()
{
    // A load reserves room for every row of the list, passwords included: a vault of 10,000
    // passwords and a few notes would otherwise keep room for 10,000 notes, twice once the
    // filter sorts its copy.
    if (m_allItems.capacity() > m_allItems.size()) m_allItems.squeeze();
    // Both lists share one storage until either is modified, which is why the spare room has to go
    // before this assignment. m_filteredNotes keeps its old rows until applyFilter runs.
    m_items = m_allItems;
    Q_EMIT notesChanged();
    Q_EMIT listedItemsChanged();
}

std::optional<NoteItem> NotesVM::listedNote(const QString& fileId) const
{
    return listedItem(fileId);
}

// ---- loading ------------------------------------------------------------------------------------

void NotesVM::clearAllOnLogout()
{
    clearCoreOnLogout();
    // All three lists are empty before the first signal goes out, so a slot that reads any of them
    // finds no note of the old sign-in.
    m_items.clear();
    m_filteredNotes.clear();
    m_allItems.clear();
    Q_EMIT notesChanged();
    Q_EMIT filteredNotesChanged();
    clearEditMarksOnLogout();
    m_editingLiveTitle.clear();
    m_editingLiveContent.clear();
    m_editingLiveTags.clear();
    m_editingLiveSheetJson.clear();
    m_editingOtherTitles.clear();
    m_sheetEditSessions.clear();
    m_mountedSheetEditSessionIds.clear();
    editStateTouched();
    // Generations are raised, not erased. A run that captured 2 now meets 3 and drops its result;
    // with the entry erased the file would read 0 and could count up to 2 again, making the stale
    // run look current.
    for (auto it = m_chainRecoveryGen.begin(); it != m_chainRecoveryGen.end(); ++it) ++it.value();
    m_chainRecovery.clear();
    Q_EMIT chainRecoveryChanged();
    setPendingMergeConflict(std::nullopt);
    m_searchDebouncer->send(QString());
    info(QStringLiteral("登出已清空全部資料"));
}

// ---- parsing ------------------------------------------------------------------------------------

std::optional<NoteItem> NotesVM::parseListItem(const PlainMap& record) const
{
    // A missing field is an empty optional and compares unequal, so a record without a type or
    // status is skipped too. These two exits are silent because other kinds of records are
    // expected here; only a note that fails to parse is logged.
    if (plainText(record, QStringLiteral("type")) != std::optional<QString>(QStringLiteral("note"))) return std::nullopt;
    if (plainText(record, QStringLiteral("status")) != std::optional<QString>(QStringLiteral("active"))) return std::nullopt;
    const std::optional<FileMetadata> meta = FileParser::parse(record);
    if (!meta) {
        warn(QStringLiteral("檔案資料無效 id=") + plainText(record, QStringLiteral("id")).value_or(QStringLiteral("?")));
        return std::nullopt;
    }
    return FileParser::noteItemOf(*meta);
}

std::optional<NoteItem> NotesVM::noteItem(const PlainMap& record) const
{
    // Type and status are not checked here, unlike in parseListItem. For a note not yet listed
    // there is nothing to inherit, and the parsed values stand alone.
    std::optional<NoteItem> known;
    if (const std::optional<QString> id = plainText(record, QStringLiteral("id"))) known = listedNote(*id);
    const std::optional<FileMetadata> meta = FileParser::parse(record, known ? known->title : QString());
    if (!meta) return std::nullopt;
    NoteItem item = FileParser::noteItemOf(*meta);
    // Tests that the key is present, not that it holds a useful value.
    const auto has = [&record](const char* key) { return record.count(QString::fromLatin1(key)) > 0; };
    if (!item.subtype && known) item.subtype = known->subtype;
    // With data_plain present the record's tags win even when empty, so removing the last tag
    // takes effect. Without it the listed tags stay, since their absence says nothing about a
    // change.
    item.tags = has("data_plain") ? meta->tags : (known ? known->tags : QStringList{});
    if (!has("_md_trust") && known) item.metadataTrust = known->metadataTrust;
    // The five share fields come from one source together.
    if (!has("share_id") && known) item.setShareFields(known->shareFields());
    return item;
}

// ---- search, tag filter and order ---------------------------------------------------------------

void NotesVM::applyFilter()
{
    // The query picks the candidates in one of three ways: an exact id, search words, or the whole
    // list. The tag filter and the ordering then apply to all three, so a note found by its id is
    // still hidden when it lacks the active tag.
    const QStringList tokens = searchTokens(m_searchQuery);
    QList<NoteItem> result;
    if (const std::optional<QString> idQuery = searchIdQuery(m_searchQuery)) {
        for (const NoteItem& n : std::as_const(m_items))
            if (n.id == *idQuery) result << n;
    } else if (!tokens.isEmpty()) {
        // Stays null while locked, and the search then matches titles only.
        const LocalDecCache::SearchSnapshot* snapshot = nullptr;
        if (unlock().isUnlocked()) {
            if (!localCache().searchSnapshot()) localCache().rebuildSearchSnapshot();
            if (const auto& s = localCache().searchSnapshot()) snapshot = &*s;
        }
        for (const NoteItem& n : std::as_const(m_items)) {
            QStringList bodies;
            if (snapshot) {
                const auto it = snapshot->constFind(n.id);
                // A cached body counts only at the listed version: with version 4 cached and 5
                // listed, the old text is ignored and the note can match by title alone.
                if (it != snapshot->cend() && it->v == n.version && it->t == QLatin1String("note")) bodies << it->n;
            }
            if (searchMatches(tokens, {n.title}, bodies)) result << n;
        }
    } else {
        result = m_items;
    }
    if (const std::optional<QString>& tag = tags().activeFilter())
        result.removeIf([&](const NoteItem& n) { return !n.tags.contains(*tag); });
    // Newest first; notes with equal times keep their order from m_items, so rows do not swap
    // places between runs. Only the local copy is sorted.
    std::stable_sort(result.begin(), result.end(),
                     [](const NoteItem& a, const NoteItem& b) { return a.updatedAt > b.updatedAt; });
    m_filteredNotes = std::move(result);
    Q_EMIT filteredNotesChanged();
}

#include "moc_NotesVM.cpp"
