/*
 * Keeps unsaved note and password drafts across restarts. A staged record waits in memory until a
 * timer writes it as JSON to the encrypted draft file; user defaults then get a small stub under
 * the same key, and those keys are how drafts are listed later. Reading goes the other way: the
 * pending record first, then the encrypted file, then an older plaintext record, which is moved
 * into the file on the way. The file is read and written only while unlocked, and a failed write
 * leaves the record pending and is retried with growing delays.
 */
#include "Records/DraftMgr.h"

#include "Core/AppServices.h"
#include "Platform/AppLogger.h"
#include "Platform/UserDefaults.h"
#include "Records/LocalCacheEntry.h"
#include "Records/LocalDecCache.h"
#include "Records/RecordValues.h"
#include "Records/UnlockMgr.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace {

const QString kDraftTag = QStringLiteral("[DraftMgr] ");

// The type is checked and not converted, so a number where a text belongs counts as missing and is
// not turned into a text.
std::optional<QString> textOf(const QVariantMap& r, const char* key)
{
    const QVariant v = r.value(QString::fromLatin1(key));
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<qint64> integerOf(const QVariantMap& r, const char* key)
{
    return variantInteger(r.value(QString::fromLatin1(key)));
}

// The save time as a double; JSON keeps an integral time as an integer.
std::optional<double> doubleOf(const QVariantMap& r, const char* key)
{
    const QVariant v = r.value(QString::fromLatin1(key));
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) return v.toDouble();
    if (const auto i = integerOf(r, key)) return double(*i);
    return std::nullopt;
}

// A list of texts; anything else gives an empty list.
QStringList tagsOf(const QVariantMap& r, const char* key)
{
    const QVariant v = r.value(QString::fromLatin1(key));
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList) return {};
    QStringList out;
    for (const QVariant& e : v.toList()) {
        // One entry that is not a text empties the list, so a damaged list is not used in part.
        if (e.typeId() != QMetaType::QString) return {};
        out << e.toString();
    }
    return out;
}

bool boolOf(const QVariantMap& r, const char* key)
{
    const QVariant v = r.value(QString::fromLatin1(key));
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// Only the value kinds of a draft record: texts, integers, doubles, booleans, lists of texts.
bool isSerialisable(const QVariantMap& record)
{
    // Checked before the conversion because QJsonObject would not report a value it cannot
    // represent: a NaN, for instance, becomes null. Nested maps and lists with anything but texts
    // are refused too.
    for (auto it = record.cbegin(); it != record.cend(); ++it) {
        switch (it->typeId()) {
        case QMetaType::QString:
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::QStringList: break;
        case QMetaType::Double:
        case QMetaType::Float:
            if (!std::isfinite(it->toDouble())) return false;
            break;
        case QMetaType::QVariantList:
            for (const QVariant& e : it->toList())
                if (e.typeId() != QMetaType::QString) return false;
            break;
        default: return false;
        }
    }
    return true;
}

std::optional<QByteArray> toJson(const QVariantMap& record)
{
    if (!isSerialisable(record)) return std::nullopt;
    return QJsonDocument(QJsonObject::fromVariantMap(record)).toJson(QJsonDocument::Compact);
}

std::optional<QVariantMap> fromJson(const QByteArray& bytes)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    // Valid JSON whose top level is an array is refused like a syntax error.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object().toVariantMap();
}

bool isLegacyDraft(const QVariant& v)
{
    if (v.typeId() != QMetaType::QVariantMap) return false;
    const QVariantMap m = v.toMap();
    // One of these three fields marks a full plaintext record. A stub from stubOf() has none of
    // them, which is how the two are told apart under the same key.
    return m.contains(QStringLiteral("content")) || m.contains(QStringLiteral("password")) || m.contains(QStringLiteral("title"));
}

// Drafts saved at the same time keep their order, and one without a save time counts as 0 and so
// comes after those with a positive time.
template <class Draft>
QList<Draft> newestFirst(QList<Draft> drafts)
{
    std::stable_sort(drafts.begin(), drafts.end(), [](const Draft& a, const Draft& b) { return a.savedAt > b.savedAt; });
    return drafts;
}

}  // namespace

// ---- draft types ---------------------------------------------------------------------------

std::optional<DraftMgr::NoteDraft> DraftMgr::NoteDraft::fromRecord(const std::optional<QVariantMap>& record)
{
    if (!record || record->isEmpty()) return std::nullopt;
    const auto tabId = textOf(*record, "tabId"), title = textOf(*record, "title"), content = textOf(*record, "content");
    if (!tabId || !title || !content) return std::nullopt;
    return NoteDraft{*tabId, *title, *content, tagsOf(*record, "tags"), boolOf(*record, "isSheet"),
                     doubleOf(*record, "savedAt").value_or(0)};
}

std::optional<DraftMgr::PswdDraft> DraftMgr::PswdDraft::fromRecord(const std::optional<QVariantMap>& record)
{
    if (!record || record->isEmpty()) return std::nullopt;
    const auto tabId = textOf(*record, "tabId"), title = textOf(*record, "title"), url = textOf(*record, "url"),
               username = textOf(*record, "username"), password = textOf(*record, "password"),
               notes = textOf(*record, "notes");
    if (!tabId || !title || !url || !username || !password || !notes) return std::nullopt;
    return PswdDraft{*tabId, *title, *url, *username, *password, *notes, tagsOf(*record, "tags"),
                     doubleOf(*record, "savedAt").value_or(0)};
}

// ---- keys ----------------------------------------------------------------------------------

QString DraftMgr::noteKey(const QString& safeId, const QString& tabId)
{
    // With an empty tabId this gives the prefix for a scan: safe S1 yields "note_S1_" after the
    // common prefix, which matches "note_S1_T1" but not "note_S10_T1". The other three key
    // functions work alike.
    return draftKeyPrefix + QStringLiteral("note_") + safeId + u'_' + tabId;
}

QString DraftMgr::noteEditKey(const QString& safeId, const QString& fileId)
{
    return draftKeyPrefix + QStringLiteral("edit_note_") + safeId + u'_' + fileId;
}

QString DraftMgr::pswdKey(const QString& safeId, const QString& tabId)
{
    return draftKeyPrefix + QStringLiteral("pswd_") + safeId + u'_' + tabId;
}

QString DraftMgr::pswdEditKey(const QString& safeId, const QString& fileId)
{
    return draftKeyPrefix + QStringLiteral("edit_pswd_") + safeId + u'_' + fileId;
}

QStringList DraftMgr::safePrefixes(const QString& safeId)
{
    // Four prefixes are needed because the "edit_" part comes before the kind, so "note_" does not
    // cover "edit_note_".
    return {noteKey(safeId, {}), noteEditKey(safeId, {}), pswdKey(safeId, {}), pswdEditKey(safeId, {})};
}

// ---- the manager ---------------------------------------------------------------------------

DraftMgr::DraftMgr(LocalDecCache& cache, UnlockMgr& unlock, UserDefaults* defaults)
    : m_cache(cache), m_unlock(unlock), m_defaults(defaults)
{
}

DraftMgr::~DraftMgr()
{
    // The timer callbacks hold `this`, so they must not outlive the object.
    for (const Clock::TimerId id : std::as_const(m_pendingWrites)) Clock::shared().cancel(id);
}

DraftMgr& DraftMgr::shared()
{
    // Allocated and not deleted, so the destructor does not run at exit, when other shared objects
    // may be gone.
    static DraftMgr* instance = new DraftMgr(LocalDecCache::shared(), UnlockMgr::shared());
    return *instance;
}

UserDefaults& DraftMgr::defaults() const
{
    return m_defaults ? *m_defaults : UserDefaults::shared();
}

QStringList DraftMgr::defaultsKeys(const QStringList& prefixes) const
{
    QStringList out;
    for (const QString& k : defaults().keys())
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return k.startsWith(p); })) out << k;
    return out;
}

// Builds the entry that goes into user defaults in place of the draft. It takes just the save
// time, base version and sheet flag; titles, contents and passwords stay out because user defaults
// are not encrypted here.
QVariantMap DraftMgr::stubOf(const QVariantMap& record)
{
    QVariantMap stub{{QStringLiteral("savedAt"), 0.0}};
    const QVariant saved = record.value(QStringLiteral("savedAt"));
    if (saved.typeId() == QMetaType::Double) stub.insert(QStringLiteral("savedAt"), saved.toDouble());
    if (const auto base = integerOf(record, "baseVersion")) stub.insert(QStringLiteral("baseVersion"), *base);
    const QVariant sheet = record.value(QStringLiteral("isSheet"));
    if (sheet.typeId() == QMetaType::Bool) stub.insert(QStringLiteral("isSheet"), sheet.toBool());
    return stub;
}

std::optional<QVariantMap> DraftMgr::loadDraft(const QString& key)
{
    // The pending record is newer than the file and needs no decryption, so it is returned even
    // while locked.
    if (const auto it = m_pendingDrafts.constFind(key); it != m_pendingDrafts.cend()) return *it;
    if (!m_unlock.isUnlocked()) return std::nullopt;
    // Bytes that do not parse fall through to the older plaintext record instead of ending the
    // search.
    if (const auto bytes = m_cache.readDraft(key)) {
        if (auto record = fromJson(*bytes)) return record;
    }
    // A plaintext draft left in user defaults by earlier versions moves into the sealed file.
    const QVariant legacy = defaults().object(key);
    // Usually a stub or nothing is found here, and then there is no draft to move.
    if (!isLegacyDraft(legacy)) return std::nullopt;
    const QVariantMap record = legacy.toMap();
    const auto json = toJson(record);
    // The encrypted copy must exist before the plaintext is replaced. If the write fails, the
    // plaintext stays where it is and the next load tries again.
    if (!json || !m_cache.writeDraft(key, *json)) return std::nullopt;
    // Overwrites the plaintext under the same key, so the draft remains listed while its contents
    // leave user defaults.
    defaults().set(key, stubOf(record));
    defaults().sync();
    return record;
}

std::optional<DraftMgr::NoteEditDraft> DraftMgr::loadNoteEditDraft(const QString& fileId, const QString& safeId)
{
    const auto r = loadDraft(noteEditKey(safeId, fileId));
    if (!r) return std::nullopt;
    const auto id = textOf(*r, "fileId"), baseTitle = textOf(*r, "baseTitle"), baseContent = textOf(*r, "baseContent"),
               title = textOf(*r, "title"), content = textOf(*r, "content");
    const auto baseVer = integerOf(*r, "baseVersion");
    // An empty text is accepted but a missing one drops the draft. Tags, sheet flag, save time and
    // decisions have defaults and may be absent.
    if (!id || !baseVer || !baseTitle || !baseContent || !title || !content) return std::nullopt;
    return NoteEditDraft{*id,     *baseVer,          *baseTitle,           *baseContent,
                         tagsOf(*r, "baseTags"),     *title,             *content,
                         tagsOf(*r, "tags"),         boolOf(*r, "isSheet"), doubleOf(*r, "savedAt").value_or(0),
                         textOf(*r, "decisions").value_or(QString())};
}

std::optional<DraftMgr::PswdEditDraft> DraftMgr::loadPswdEditDraft(const QString& fileId, const QString& safeId)
{
    const auto r = loadDraft(pswdEditKey(safeId, fileId));
    if (!r) return std::nullopt;
    const auto id = textOf(*r, "fileId");
    const auto baseVer = integerOf(*r, "baseVersion");
    const auto bt = textOf(*r, "baseTitle"), bu = textOf(*r, "baseUrl"), bn = textOf(*r, "baseUsername"),
               bp = textOf(*r, "basePassword"), bo = textOf(*r, "baseNotes"), t = textOf(*r, "title"),
               u = textOf(*r, "url"), n = textOf(*r, "username"), p = textOf(*r, "password"), o = textOf(*r, "notes");
    // Both the base fields and the edited ones are required, so a record with just one of the two
    // sets is not returned as a draft.
    if (!id || !baseVer || !bt || !bu || !bn || !bp || !bo || !t || !u || !n || !p || !o) return std::nullopt;
    return PswdEditDraft{*id, *baseVer, *bt, *bu, *bn, *bp, *bo, tagsOf(*r, "baseTags"),
                         *t,  *u,       *n,  *p,  *o,  tagsOf(*r, "tags"), doubleOf(*r, "savedAt").value_or(0)};
}

QList<QVariantMap> DraftMgr::draftRecords(const QString& prefix)
{
    QList<QVariantMap> out;
    // User defaults supply the keys, so a draft without an entry there is not found. The callers
    // flush first for that reason: a successful write is what creates the stub.
    for (const QString& key : defaultsKeys({prefix}))
        if (auto r = loadDraft(key)) out << *r;
    return out;
}

QList<DraftMgr::NoteDraft> DraftMgr::noteDrafts(const QString& safeId)
{
    // Writes drafts still waiting for their timer, so that one staged a moment ago has its stub
    // and is listed.
    flushPendingDrafts();
    QList<NoteDraft> out;
    for (const QVariantMap& r : draftRecords(noteKey(safeId, {})))
        if (auto d = NoteDraft::fromRecord(r)) out << *d;
    return newestFirst(out);
}

QList<DraftMgr::PswdDraft> DraftMgr::pswdDrafts(const QString& safeId)
{
    flushPendingDrafts();
    QList<PswdDraft> out;
    for (const QVariantMap& r : draftRecords(pswdKey(safeId, {})))
        if (auto d = PswdDraft::fromRecord(r)) out << *d;
    return newestFirst(out);
}

int DraftMgr::draftCount(const QString& safeId)
{
    flushPendingDrafts();
    const QStringList prefixes = safePrefixes(safeId);
    // A set, because a draft edited again after saving has both a stub and a pending record and
    // must count once.
    QSet<QString> keys;
    for (const QString& k : defaultsKeys(prefixes)) keys.insert(k);
    for (auto it = m_pendingDrafts.cbegin(); it != m_pendingDrafts.cend(); ++it)
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return it.key().startsWith(p); }))
            keys.insert(it.key());
    // While locked the file cannot be read, so keys are counted. With three stubs, one of them
    // unreadable, and one new pending draft this gives 4; once unlocked the loop below gives 3.
    if (!m_unlock.isUnlocked()) return int(keys.size());
    int n = 0;
    for (const QString& k : std::as_const(keys))
        if (m_pendingDrafts.contains(k) || loadDraft(k)) ++n;
    return n;
}

QVariantMap DraftMgr::carryTrustEpoch(QVariantMap record, const QString& key)
{
    // Tells whether the stored draft can be looked up at all: a pending one can be read even while
    // locked. The flag is passed on so that "no stored draft" can be told from "could not look".
    const bool consult = m_pendingDrafts.contains(key) || m_unlock.isUnlocked();
    const std::optional<QVariantMap> stored = consult ? loadDraft(key) : std::nullopt;
    return withTrustEpoch(carriedTrustEpoch(stored, consult), std::move(record));
}

void DraftMgr::cancelWrite(const QString& key)
{
    if (const auto it = m_pendingWrites.find(key); it != m_pendingWrites.end()) {
        Clock::shared().cancel(*it);
        m_pendingWrites.erase(it);
    }
}

// Clears the three in-memory traces of a key; the file and user defaults are left to the caller.
void DraftMgr::forget(const QString& key)
{
    cancelWrite(key);
    m_pendingDrafts.remove(key);
    m_retryAttempts.remove(key);
}

void DraftMgr::deleteDraft(const QString& key)
{
    // Comes first so that a waiting timer cannot write the draft back after its removal.
    forget(key);
    m_cache.removeDrafts({key});
    defaults().remove(key);
}

void DraftMgr::removeDrafts(const QStringList& prefixes)
{
    // Keys are gathered from user defaults, memory and the encrypted file, since a draft may be in
    // just one of them: a new one is only pending, and one whose stub is gone is only in the file.
    QSet<QString> keys;
    for (const QString& k : defaultsKeys(prefixes)) keys.insert(k);
    for (auto it = m_pendingDrafts.cbegin(); it != m_pendingDrafts.cend(); ++it)
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return it.key().startsWith(p); }))
            keys.insert(it.key());
    for (const QString& k : m_cache.draftKeys(prefixes)) keys.insert(k);
    for (const QString& k : std::as_const(keys)) {
        forget(k);
        defaults().remove(k);
    }
    // The file is handled in one call with the full set of keys rather than once for each.
    m_cache.removeDrafts(QStringList(keys.cbegin(), keys.cend()));
}

void DraftMgr::clearNoteDrafts(const QString& safeId)
{
    removeDrafts({noteKey(safeId, {}), noteEditKey(safeId, {})});
    logInfo(kDraftTag + QStringLiteral("已清除筆記草稿"));
}

void DraftMgr::clearPswdDrafts(const QString& safeId)
{
    removeDrafts({pswdKey(safeId, {}), pswdEditKey(safeId, {})});
    logInfo(kDraftTag + QStringLiteral("已清除密碼草稿"));
}

void DraftMgr::clearAll()
{
    // Stops the writes first, then empties memory, user defaults and the file. The scan uses the
    // common prefix and so covers the drafts of each safe.
    for (const Clock::TimerId id : std::as_const(m_pendingWrites)) Clock::shared().cancel(id);
    m_pendingWrites.clear();
    m_pendingDrafts.clear();
    m_retryAttempts.clear();
    // Lets the next failed write show the banner again.
    m_hasShownPersistFailure = false;
    for (const QString& k : defaultsKeys({draftKeyPrefix})) defaults().remove(k);
    defaults().sync();
    m_cache.clearDrafts();
    logInfo(kDraftTag + QStringLiteral("已清除所有草稿"));
}

// ---- persistence ---------------------------------------------------------------------------

void DraftMgr::stageDraft(const QString& key, const QVariantMap& record)
{
    // Staging again before the delay ends replaces the record and restarts the timer, so a run of
    // quick edits leads to one write of the last state. The retry count starts over too.
    m_pendingDrafts.insert(key, record);
    m_retryAttempts.insert(key, 0);
    schedulePersist(key, persistDelayMs);
}

void DraftMgr::schedulePersist(const QString& key, qint64 delayMs)
{
    // Keeps at most one timer for a key; otherwise the id of the older timer would be overwritten
    // and could not be cancelled.
    cancelWrite(key);
    m_pendingWrites.insert(key, Clock::shared().schedule(delayMs, [this, key] {
        // The timer has fired, so its id is dropped before persistNow(), whose cancelWrite() would
        // otherwise cancel a spent timer.
        m_pendingWrites.remove(key);
        persistNow(key);
    }));
}

void DraftMgr::persistNow(const QString& key)
{
    // A flush calls this directly while a timer may still be waiting.
    cancelWrite(key);
    const auto it = m_pendingDrafts.constFind(key);
    if (it == m_pendingDrafts.cend()) return;
    if (!m_unlock.isUnlocked()) {
        handlePersistFailure(key, QStringLiteral("unlockKey 尚未就緒"));
        return;
    }
    // A copy, because the iterator is no longer valid once the pending entry is removed, and the
    // stub is built from the record after that.
    const QVariantMap record = *it;
    const auto json = toJson(record);
    if (!json) {
        handlePersistFailure(key, QStringLiteral("JSON 編碼失敗"));
        return;
    }
    if (!m_cache.writeDraft(key, *json)) {
        // The record stays in m_pendingDrafts after a failed write, so the retry still has it
        // after the file has been quarantined.
        m_cache.quarantineDraftFile();
        handlePersistFailure(key, QStringLiteral("加密草稿寫入失敗"));
        return;
    }
    // Removed only after the write succeeded; until then memory may hold the sole copy of the
    // latest edit.
    m_pendingDrafts.remove(key);
    m_retryAttempts.remove(key);
    // The stub lists the draft at the next start: it must survive a crash like the draft itself.
    defaults().set(key, stubOf(record));
    defaults().sync();
}

void DraftMgr::handlePersistFailure(const QString& key, const QString& reason)
{
    // A draft deleted in the meantime needs no retry.
    if (!m_pendingDrafts.contains(key)) return;
    // The delay doubles with each failure: base, twice the base, four times the base, until a cap
    // holds it. Limiting the exponent bounds the shift, and the stored count may be one above the
    // limit because it is cut back here.
    const int n = std::min(m_retryAttempts.value(key, 0), persistRetryMaxExponent);
    m_retryAttempts.insert(key, n + 1);
    const qint64 delayMs = std::min(persistRetryBaseDelayMs << n, persistRetryMaxDelayMs);
    schedulePersist(key, delayMs);
    logWarning(kDraftTag + reason + QStringLiteral("，") + QString::number(double(delayMs) / 1000.0, 'f', 1)
               + QStringLiteral("s 後重試"));
    // Shown once for a series of failures; clearAll() and discardPendingOnLock() reset the flag, a
    // successful write does not.
    if (!m_hasShownPersistFailure) {
        m_hasShownPersistFailure = true;
        showDangerBanner(persistFailureMessage);
    }
}

void DraftMgr::flushPendingDrafts()
{
    // A copy of the keys, because persistNow() removes entries from the hash while the loop runs.
    const QStringList keys = m_pendingDrafts.keys();
    for (const QString& k : keys) persistNow(k);
}

void DraftMgr::discardPendingOnLock()
{
    // Must run while the unlock key is still available, as this is the last chance to encrypt the
    // pending drafts. What remains afterwards is dropped, so that no plaintext stays here during
    // the lock.
    flushPendingDrafts();
    const int left = int(m_pendingDrafts.size());
    // The flush may just have scheduled retries for the drafts it could not write; these are
    // cancelled too.
    for (const Clock::TimerId id : std::as_const(m_pendingWrites)) Clock::shared().cancel(id);
    m_pendingWrites.clear();
    m_pendingDrafts.clear();
    m_retryAttempts.clear();
    m_hasShownPersistFailure = false;
    if (left > 0) logWarning(kDraftTag + QStringLiteral("鎖定時丟棄 %1 個未能加密寫入磁碟的 pending drafts").arg(left));
}

int DraftMgr::reconcileEditDrafts(const QString& prefix, const QSet<QString>& authoritativeIds,
                                  const QSet<QString>& keptIds)
{
    // An empty list is not taken as proof that each item is gone, since that would delete the edit
    // drafts of the whole safe.
    if (!m_unlock.isUnlocked() || authoritativeIds.isEmpty()) {
        logInfo(kDraftTag + QStringLiteral("略過非權威或空清單的 edit draft reconcile"));
        return 0;
    }
    flushPendingDrafts();
    QSet<QString> keys;
    for (const QString& k : defaultsKeys({prefix})) keys.insert(k);
    for (const QString& k : m_cache.draftKeys({prefix})) keys.insert(k);
    // Called for its side effect: an older plaintext draft is moved into the encrypted file. The
    // result is not needed.
    for (const QString& k : std::as_const(keys)) (void)loadDraft(k);
    int removed = 0;
    for (const QString& k : std::as_const(keys)) {
        if (!k.startsWith(prefix)) continue;
        // What follows the prefix is the item's id: "edit_note_S1_F7" without "edit_note_S1_"
        // gives F7. The draft stays if F7 is in either set.
        const QString fileId = k.mid(prefix.size());
        if (authoritativeIds.contains(fileId) || keptIds.contains(fileId)) continue;
        // Memory first, then the file, then the stub, so that no scheduled write can bring the
        // orphan back.
        forget(k);
        m_cache.removeDrafts({k});
        defaults().remove(k);
        ++removed;
    }
    if (removed > 0) logInfo(kDraftTag + QStringLiteral("已移除 %1 個孤立編輯草稿").arg(removed));
    return removed;
}

void DraftMgr::migrateDrafts(const QString& safeId)
{
    // Comes before the unlock test, so the quarantine is tidied even when the drafts cannot be
    // read.
    m_cache.cleanDraftQuarantine(1, std::nullopt);
    if (!m_unlock.isUnlocked()) return;
    flushPendingDrafts();
    // Loading is what moves older plaintext drafts into the encrypted file; keys that already hold
    // a stub are read without being changed.
    for (const QString& k : defaultsKeys(safePrefixes(safeId))) (void)loadDraft(k);
}
