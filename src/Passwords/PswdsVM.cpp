// The password list: construction and wiring, loading, logout, search and grouping, and the
// updates that pushes and incremental lists bring.

#include "Passwords/PswdsVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Passwords/PswdListIndex.h"
#include "Records/ListSearch.h"
#include "Passwords/PswdsVMParts.h"
#include "Platform/NotificationHub.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/FileParser.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tags/TagsMgr.h"
#include "Tabs/TabNotifications.h"

#include <QPointer>

using namespace pswds;

namespace pswds {

std::optional<PswdItem> pswdItemOf(const DetailTabType& t)
{
    if (const PswdItem* p = t.pswdItem()) return *p;
    return std::nullopt;
}

}  // namespace pswds

// ---- construction and wiring --------------------------------------------------------------------

PswdsVM::PswdsVM(Deps deps, QObject* parent) : ItemVMCore(deps, parent), m_index(std::make_unique<PswdListIndex>())
{
    subscribeFilterSignals();
    setupSubscriptions();
    // Decrypted fields prepared for the search must not outlive the unlock key.
    connect(&unlock(), &UnlockMgr::stateChanged, this, [this] { m_index->forgetSecondary(); });
}

// Defined here because the header only forward-declares PswdListIndex, and destroying the
// unique_ptr needs the complete type.
PswdsVM::~PswdsVM() = default;

QString PswdKind::editDraftKey(const QString& safeId, const QString& fileId)
{
    return DraftMgr::pswdEditKey(safeId, fileId);
}

std::optional<QString> PswdKind::loadedBanner(qsizetype count)
{
    return pswds::ui("Loaded %1 passwords").arg(count);
}

void PswdsVM::subscribeFilterSignals()
{
    // The queued connection runs the filters from the event loop, after the code that changed the
    // tag has returned; applyFilters then reads whichever tag is active at that moment.
    connect(&tags(), &TagsMgr::activeFilterChanged, this, &PswdsVM::applyFilters, Qt::QueuedConnection);
    NotificationHub::shared().observe(LocalDecCache::changedNotification, this, [this](const Notification&) {
        // Must come before the filters run, or they would match against fields prepared from the
        // old entries.
        m_index->forgetSecondary();
        // Decrypted fields take part only in a search, so without search text the shown lists
        // cannot change.
        if (!m_searchQuery.trimmed().isEmpty()) applyFilters();
    });
}

// ---- published state ----------------------------------------------------------------------

void PswdsVM::setPendingMergeConflict(std::optional<MergeConflict> c)
{
    // The signal goes out on every call, even when the conflict was already absent.
    m_pendingMergeConflict = std::move(c);
    Q_EMIT pendingMergeConflictChanged();
}

// Replaces any earlier values of the edit and emits nothing, so callers must announce the change
// themselves if a screen depends on it.
void PswdsVM::setEditingLive(const QString& fileId, const EditSnapshot& values)
{
    m_editingLive.insert(fileId, values);
}

void PswdsVM::setShowNewPswdCloseConfirm(bool show)
{
    setShowNewCloseConfirm(show);
}

// The domains form a set, not a count: two inserts of one domain are undone by a single remove.
// Both methods signal only when the set really changed.
void PswdsVM::insertGroupLoading(const QString& rootDomain)
{
    if (m_groupLoadingDomains.contains(rootDomain)) return;
    m_groupLoadingDomains.insert(rootDomain);
    Q_EMIT groupLoadingChanged();
    Q_EMIT tabStateChanged();
}

void PswdsVM::removeGroupLoading(const QString& rootDomain)
{
    if (!m_groupLoadingDomains.remove(rootDomain)) return;
    Q_EMIT groupLoadingChanged();
    Q_EMIT tabStateChanged();
}

void PswdsVM::publishItems()
{
    // A load reserves room for every row of the list, notes and other kinds included.
    if (m_allItems.capacity() > m_allItems.size()) m_allItems.squeeze();
    // The two lists share one buffer until either is modified, so trimming first trims both. Later
    // changes to m_allItems detach it and stay unpublished until the next call.
    m_items = m_allItems;
    // Rebuilt before the signals so that a slot asking for a group's members gets the new list.
    // The filtered and grouped lists keep their old content until applyFilters runs.
    m_index->rebuild(m_items);
    Q_EMIT pswdsChanged();
    Q_EMIT listedItemsChanged();
}

std::optional<PswdItem> PswdsVM::firstListed(const QString& fileId, bool inPublished) const
{
    return inPublished ? publishedItem(fileId) : listedItem(fileId);
}

// ---- loading ------------------------------------------------------------------------------------

std::optional<PswdItem> PswdsVM::parsePswdItem(const PlainMap& record) const
{
    // A record lacking the type or status compares unequal as well, so it is skipped silently,
    // just like a note or a password that is not active.
    if (plainText(record, QStringLiteral("type")) != std::optional<QString>(QStringLiteral("password"))) return std::nullopt;
    if (plainText(record, QStringLiteral("status")) != std::optional<QString>(QStringLiteral("active"))) return std::nullopt;
    const std::optional<FileMetadata> meta = FileParser::parse(record);
    // An active password whose metadata cannot be parsed is left out of the list with a warning,
    // and the other records are unaffected.
    if (!meta) {
        warn(QStringLiteral("檔案資料無效：") + plainText(record, QStringLiteral("id")).value_or(QStringLiteral("?")));
        return std::nullopt;
    }
    PswdItem item;
    item.id = meta->id;
    item.title = meta->title;
    item.version = meta->version;
    item.flags = meta->flags;
    item.tags = meta->tags;
    item.shareId = meta->shareId;
    item.sharePerm = meta->sharePerm;
    item.shareOwnerNick = meta->shareOwnerNick;
    item.shareOwnerSafeId = meta->shareOwnerSafeId;
    item.sharedTo = meta->sharedTo;
    item.isDecFailed = meta->isDecFailed;
    item.metadataTrust = meta->trust;
    item.url = FileParser::parseUrl(record);
    // A record without a time still gets listed, with distantPast in its place.
    item.createdAt = meta->createdAt.value_or(distantPast);
    item.updatedAt = meta->updatedAt.value_or(distantPast);
    return item;
}

void PswdsVM::clearForLogout()
{
    clearCoreOnLogout();
    m_allItems.clear();
    m_items.clear();
    m_index->clear();
    m_filteredPswds.clear();
    m_groupedPswds.clear();
    // Emitted after the lists and the index are emptied, so that slots reading them find nothing
    // of the old sign-in.
    Q_EMIT pswdsChanged();
    Q_EMIT filtersChanged();
    clearEditMarksOnLogout();
    m_editingLive.clear();
    m_editingChoices.clear();
    editStateTouched();
    setPendingMergeConflict(std::nullopt);
    m_searchDebouncer->send(QString());
    info(QStringLiteral("登出，已清除所有資料"));
}

// ---- search, tag filter and groups --------------------------------------------------------------

QString PswdsVM::groupKey(const PswdItem& item)
{
    return PswdListIndex::groupKeyOf(item);
}

void PswdsVM::applyFilters()
{
    const QStringList tokens = searchTokens(m_searchQuery);
    // An id query also yields a token: "id:abc" gives the token "id:abc" and the id "abc". The id
    // decides below that no decrypted fields are fetched.
    const std::optional<QString> idQuery = searchIdQuery(m_searchQuery);
    const PswdListIndex::Snapshot* snapshot = nullptr;
    if (!idQuery && !tokens.isEmpty() && unlock().isUnlocked()) {
        // This has to stay a reference: the rebuild on the next line fills the cache's own
        // optional, and a copy taken here would remain empty.
        const std::optional<LocalDecCache::SearchSnapshot>& s = localCache().searchSnapshot();
        if (!s) localCache().rebuildSearchSnapshot();
        // The pointer leads into the cache's snapshot, not to a copy. An empty snapshot is passed
        // as none at all, and the search then covers just the listed fields.
        if (s && !s->isEmpty()) snapshot = &*s;
    }
    const std::optional<QString>& tag = tags().activeFilter();
    PswdListIndex::Result r = m_index->filter(tokens, idQuery, snapshot, tag);
    m_filteredPswds = std::move(r.items);
    m_groupedPswds = std::move(r.groups);
    Q_EMIT filtersChanged();
}

QList<PswdItem> PswdsVM::pswdsInGroup(const QString& key) const
{
    return m_index->inGroup(key);
}

QList<PswdData> PswdsVM::refreshGroupData(const QList<PswdData>& records) const
{
    QHash<QString, const PswdItem*> byId;
    // The first item wins when an id occurs twice. The pointers lead into m_allItems, which must
    // not change while the map is in use.
    for (const PswdItem& p : m_allItems)
        if (!byId.contains(p.id)) byId.insert(p.id, &p);
    QList<PswdData> out;
    out.reserve(records.size());
    for (const PswdData& d : records) {
        const PswdItem* listed = byId.value(d.item.id);
        // A record that is no longer listed, or that yields no refreshed form, is passed through
        // as it came, so the result keeps the input's length and order.
        std::optional<PswdData> refreshed = listed ? d.refreshingShareFields(*listed) : std::nullopt;
        out << (refreshed ? *refreshed : d);
    }
    return out;
}

// ---- list updates -------------------------------------------------------------------------------

std::optional<PswdItem> PswdsVM::parseListItem(const PlainMap& record) const
{
    std::optional<PswdItem> known;
    // The item already listed supplies what a partial record leaves out. Type and status are not
    // checked here, unlike in parsePswdItem.
    if (const std::optional<QString> id = plainText(record, QStringLiteral("id"))) known = firstListed(*id);
    const std::optional<FileMetadata> meta = FileParser::parse(record, known ? known->title : QString());
    if (!meta) return std::nullopt;
    PswdItem item;
    item.id = meta->id;
    item.title = meta->title;
    item.version = meta->version;
    item.flags = meta->flags;
    item.isDecFailed = meta->isDecFailed;
    item.createdAt = meta->createdAt.value_or(distantPast);
    item.updatedAt = meta->updatedAt.value_or(distantPast);
    item.url = FileParser::parseUrl(record);
    // An empty link counts as not stated, so this path keeps the known link rather than clearing
    // it.
    if (item.url.isEmpty() && known) item.url = known->url;
    const auto has = [&record](const char* key) { return record.count(QString::fromLatin1(key)) > 0; };
    // Presence of the key decides, not whether tags were found: a record with data_plain and no
    // tags removes the known ones, and a record without it keeps them.
    item.tags = has("data_plain") ? meta->tags : (known ? known->tags : QStringList{});
    item.metadataTrust = has("_md_trust") || !known ? meta->trust : known->metadataTrust;
    ShareFields share{meta->shareId, meta->sharePerm, meta->shareOwnerNick, meta->shareOwnerSafeId, meta->sharedTo};
    // The share fields are taken as one set, from the record or from the known item, so a new
    // share id is never paired with an old permission or owner.
    if (!has("share_id") && known) share = known->shareFields();
    item.setShareFields(share);
    return item;
}

// Replaces the first item with this id and does nothing when there is none. Only m_allItems
// changes; publishItems must follow before screens see it.
void PswdsVM::replaceListItem(const PswdItem& item)
{
    for (PswdItem& p : m_allItems) {
        if (p.id == item.id) {
            p = item;
            return;
        }
    }
}


#include "moc_PswdsVM.cpp"
