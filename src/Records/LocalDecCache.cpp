/*
 * Keeps decrypted items and drafts in two files sealed through `UnlockMgr`. Item changes are
 * queued by `performStoreWrite` and applied from the event loop by `runQueuedWrites`, which then
 * rebuilds the search snapshot and posts the change notification. Clearing raises a generation
 * number, so changes queued earlier are dropped instead of bringing old items back. Drafts skip
 * the queue: they are read and written within the call, over a memory copy of their table. A draft
 * file that cannot be read blocks draft writes until it is quarantined or the failure is reset by
 * a clear.
 */
#include "Records/LocalDecCache.h"

#include "Platform/AppLogger.h"
#include "Platform/AtomicFile.h"
#include "Platform/Clock.h"
#include "Platform/NotificationHub.h"
#include "Records/UnlockMgr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>

namespace {

const QString kCacheTag = QStringLiteral("[LocalDecCache] ");
// Quarantined names begin with this prefix too, so `draftFileNames` lists them along with the live
// file and `clearDrafts` deletes both kinds.
const QString kDraftPrefix = QStringLiteral("draft_cache");
const QString kQuarantinePrefix = QStringLiteral("draft_cache.corrupt-");

// Seals the plaintext (then wipes it) and writes it atomically; each failure logs its own line.
bool sealAndWrite(const UnlockMgr& unlock, const QString& path, QByteArray plain, const QString& sealFailed,
                  const QString& writeFailed)
{
    const auto sealed = unlock.seal(plain);
    // Wiped before the result is checked, so the plaintext goes on the failure path as well.
    wipeByteArray(plain);
    if (!sealed) {
        logError(kCacheTag + sealFailed);
        return false;
    }
    if (const auto error = writeFileAtomically(path, *sealed)) {
        logError(kCacheTag + writeFailed + *error);
        return false;
    }
    return true;
}

}  // namespace

std::optional<QByteArray> readLocalFile(const QString& path, qint64 maxBytes)
{
    QFile f(path);
    // The size is checked before reading, so an oversized file is not pulled into memory; one of
    // exactly `maxBytes` is accepted.
    if (!f.open(QIODevice::ReadOnly) || f.size() > maxBytes) return std::nullopt;
    QByteArray bytes = f.readAll();
    // `readAll` cannot report an error itself, and a partial read would otherwise pass for the
    // whole file.
    if (f.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}

// ---- LocalDecCacheFileIO --------------------------------------------------------------------

bool LocalDecCacheFileIO::exists() const
{
    return QFileInfo::exists(path);
}

// A missing, oversized, unopenable or undecodable file gives nothing, which the store treats as an
// empty table.
std::optional<LocalDecTable> LocalDecCacheFileIO::readCacheFile()
{
    const auto sealed = readLocalFile(path, LocalDecCache::maxFileBytes);
    if (!sealed) return std::nullopt;
    auto plain = m_unlock.openSealed(*sealed);
    if (!plain) {
        logWarning(kCacheTag + QStringLiteral("解密失敗，回傳空快取"));
        return std::nullopt;
    }
    auto table = LocalDecTableJson::decode(*plain);
    wipeByteArray(*plain);
    if (!table) logWarning(kCacheTag + QStringLiteral("JSON 解碼失敗，回傳空快取"));
    return table;
}

bool LocalDecCacheFileIO::writeCacheFile(const LocalDecTable& table)
{
    QByteArray json = LocalDecTableJson::encode(table);
    // An empty table is not caught here, since it encodes as "{}".
    if (json.isEmpty()) {
        logError(kCacheTag + QStringLiteral("JSON 編碼失敗"));
        return false;
    }
    // Moved, not copied: a copy would share the buffer, and wiping one of the two could leave the
    // other's plaintext in memory.
    return sealAndWrite(m_unlock, path, std::move(json), QStringLiteral("加密失敗"), QStringLiteral("寫入失敗: "));
}

std::optional<QString> LocalDecCacheFileIO::deleteCacheFile()
{
    // A file that is already gone counts as deleted.
    if (!QFileInfo::exists(path)) return std::nullopt;
    QFile f(path);
    if (!f.remove()) return f.errorString();
    logInfo(kCacheTag + QStringLiteral("已刪除快取檔案"));
    return std::nullopt;
}

// ---- LocalDecCache --------------------------------------------------------------------------

LocalDecCache::LocalDecCache(UnlockMgr& unlock, const QString& folder, QObject* parent)
    : QObject(parent), m_unlock(unlock), m_folder(folder), m_filePath(QDir(folder).filePath(cacheFileName)),
      m_draftFilePath(QDir(folder).filePath(draftFileName)), m_io(m_filePath, unlock), m_store(m_io)
{
    makePrivateFolder(folder);
    // Starts out settled, so `writesSettled` does not wait when nothing has been queued yet.
    m_writeLock.set(true);
}

QString LocalDecCache::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QLatin1Char('/') + folderName;
}

LocalDecCache& LocalDecCache::shared()
{
    // Created on first use and not deleted, so it takes no part in static destruction at exit.
    static LocalDecCache* instance = new LocalDecCache(UnlockMgr::shared(), defaultFolder());
    return *instance;
}

bool LocalDecCache::isUnlocked() const
{
    return m_unlock.isUnlocked();
}

// ---- item cache ----

void LocalDecCache::performStoreWrite(Mutation mutation)
{
    // While locked the change is dropped: nothing is queued and no notification follows.
    if (!isUnlocked()) return;
    const SharedResult<bool> done;
    // Holds the result of the newest write. Writes finish in order, so once this one is done the
    // earlier ones are too.
    m_writeLock = done;
    m_queuedWrites.push_back({m_generation, std::move(mutation), done});
    // Writes run from the event loop, one after the other in the order they came. They wait in a
    // queue rather than in suspended coroutines, so a write still queued when the program ends is
    // simply not run, and nothing of it is left behind.
    if (m_queuedWrites.size() == 1) QMetaObject::invokeMethod(this, [this] { runQueuedWrites(); }, Qt::QueuedConnection);
}

void LocalDecCache::runQueuedWrites()
{
    // One scheduled call drains the queue. A write added while the loop runs is picked up here as
    // well, and a call scheduled for it then finds nothing to do.
    while (!m_queuedWrites.empty()) {
        QueuedWrite write = std::move(m_queuedWrites.front());
        m_queuedWrites.pop_front();
        // Both conditions can change between queueing and running. A write queued at generation 0
        // is skipped once a clear has raised the number to 1, while one queued after the clear
        // runs.
        if (m_generation == write.generation && isUnlocked()) {
            // A failed disk write is only logged, because the store's table already holds the
            // change; the snapshot and the notification still follow.
            if (!write.mutation(m_store)) logWarning(kCacheTag + QStringLiteral("寫入磁碟失敗，本會話記憶體表仍有效"));
            rebuildSearchSnapshot();
            NotificationHub::shared().post(changedNotification);
        }
        // Set for skipped and failed writes too, so that waiters are released. It means settled,
        // not saved.
        write.done.set(true);
    }
}

QCoro::Task<void> LocalDecCache::writesSettled() const
{
    // The local copy ties the wait to the writes queued so far; a later write replaces
    // `m_writeLock` but does not lengthen this wait.
    const SharedResult<bool> last = m_writeLock;
    co_await last.waiter();
}

LocalDecCache::Mutation LocalDecCache::upsertEntry(const QString& fileId, const LocalDecCacheEntry& entry)
{
    // Captured by value, because the change runs after the caller's references may be gone.
    return [fileId, entry](DecCacheEntryStore& store) { return store.upsert(LocalDecTable{{fileId, entry}}); };
}

LocalDecCache::Mutation LocalDecCache::removeEntry(const QString& fileId)
{
    return [fileId](DecCacheEntryStore& store) { return store.remove(fileId); };
}

void LocalDecCache::putEntries(const QList<QPair<QString, LocalDecCacheEntry>>& pairs)
{
    if (pairs.isEmpty()) return;
    LocalDecTable table;
    // When an id occurs twice the last pair wins. The batch goes out as one change, so the file is
    // written once.
    for (const auto& [id, entry] : pairs) table.insert(id, entry);
    performStoreWrite([table](DecCacheEntryStore& store) { return store.upsert(table); });
}

void LocalDecCache::rebuildSearchSnapshot()
{
    SearchSnapshot snapshot;
    const LocalDecTable& table = m_store.table();
    snapshot.reserve(table.size());
    // Password, file key and nonce are left out, so the search works on a table without them.
    for (auto it = table.cbegin(); it != table.cend(); ++it) snapshot.insert(it.key(), LocalDecSearchEntry{it->u, it->n, it->t, it->v});
    m_searchSnapshot = std::move(snapshot);
}

bool LocalDecCache::clearForEpochChange()
{
    // Must come with the deletion: a change still queued under the old number would otherwise
    // write old items into a new file.
    ++m_generation;
    const bool gone = m_store.deleteFile();
    m_searchSnapshot.reset();
    if (!gone) logError(kCacheTag + QStringLiteral("epoch 清除失敗：舊快取檔仍在，已隔離"));
    NotificationHub::shared().post(changedNotification);
    return gone;
}

void LocalDecCache::clearAll()
{
    ++m_generation;
    if (!m_store.deleteFile()) logError(kCacheTag + QStringLiteral("刪除快取檔案失敗，已隔離舊檔（本會話不讀回）"));
    m_searchSnapshot.reset();
    // Only the memory copy of the drafts goes; their files stay until `clearDrafts`. With the
    // failure flag lowered, the next access reads the draft file afresh.
    m_draftMemoryCache.reset();
    m_draftLoadFailed = false;
    NotificationHub::shared().post(changedNotification);
}

// ---- draft table ----

LocalDecCache::DraftTable LocalDecCache::readDraftFile()
{
    if (m_draftMemoryCache) return *m_draftMemoryCache;
    // The empty result looks the same as having no drafts, so a caller that means to write must
    // check `m_draftLoadFailed` first.
    if (m_draftLoadFailed) return {};
    if (!QFileInfo::exists(m_draftFilePath)) {
        m_draftLoadFailed = false;
        // No file is a valid empty table, not a failure, so the first draft can be written.
        m_draftMemoryCache.emplace();
        return {};
    }
    std::optional<DraftTable> table;
    if (const auto sealed = readLocalFile(m_draftFilePath, maxFileBytes)) {
        if (auto plain = m_unlock.openSealed(*sealed)) {
            table = LocalDraftTableJson::decode(*plain);
            wipeByteArray(*plain);
        }
    }
    // Reached when the file is too large, cannot be opened or does not decode. The flag also stops
    // further attempts.
    if (!table) {
        m_draftLoadFailed = true;
        m_draftMemoryCache.reset();
        logError(kCacheTag + QStringLiteral("加密草稿讀取失敗，拒絕覆蓋原檔案"));
        return {};
    }
    m_draftLoadFailed = false;
    m_draftMemoryCache = table;
    return *table;
}

bool LocalDecCache::writeDraftFile(const DraftTable& table)
{
    if (!sealAndWrite(m_unlock, m_draftFilePath, LocalDraftTableJson::encode(table),
                      QStringLiteral("加密草稿編碼或加密失敗"), QStringLiteral("加密草稿寫入失敗: ")))
        return false;
    // Memory follows only after the disk write succeeded, so a failed save leaves the earlier
    // drafts in place, unlike in the item store.
    m_draftLoadFailed = false;
    m_draftMemoryCache = table;
    return true;
}

bool LocalDecCache::writeDraft(const QString& key, const QByteArray& bytes)
{
    if (!isUnlocked()) return false;
    DraftTable table = readDraftFile();
    if (m_draftLoadFailed) return false;  // an unreadable file is never overwritten
    table.insert(key, bytes);
    return writeDraftFile(table);
}

std::optional<QByteArray> LocalDecCache::readDraft(const QString& key)
{
    if (!isUnlocked()) return std::nullopt;
    const DraftTable table = readDraftFile();
    const auto it = table.constFind(key);
    if (it == table.cend()) return std::nullopt;
    return *it;
}

void LocalDecCache::removeDrafts(const QStringList& keys)
{
    if (!isUnlocked() || keys.isEmpty()) return;
    DraftTable table = readDraftFile();
    if (m_draftLoadFailed) return;
    bool removed = false;
    // `remove` stands on the left so that it runs for each key; the other way round, the first hit
    // would short-circuit the rest.
    for (const QString& k : keys) removed = table.remove(k) || removed;
    if (removed) writeDraftFile(table);
}

QStringList LocalDecCache::draftKeys(const QStringList& prefixes)
{
    if (!isUnlocked()) return {};
    QStringList out;
    const DraftTable table = readDraftFile();
    // Keys come in hash order, which is unspecified. Without prefixes nothing matches, while an
    // empty prefix matches every key.
    for (auto it = table.cbegin(); it != table.cend(); ++it)
        if (std::any_of(prefixes.begin(), prefixes.end(), [&](const QString& p) { return it.key().startsWith(p); }))
            out << it.key();
    return out;
}

// Nothing, with `error` set, means the folder could not be listed; an empty list means it holds no
// draft files.
std::optional<QStringList> LocalDecCache::draftFileNames(QString& error) const
{
    const QDir dir(QFileInfo(m_draftFilePath).absolutePath());
    if (!dir.exists() || !dir.isReadable()) {
        error = QStringLiteral("無法列舉資料夾 ") + dir.path();
        return std::nullopt;
    }
    QStringList out;
    for (const QString& name : dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (name.startsWith(kDraftPrefix) && name.endsWith(QLatin1String(".enc"))) out << name;
    return out;
}

bool LocalDecCache::quarantineDraftFile()
{
    // Acts only after a failed load, so a draft file that was read properly is not moved away.
    if (!m_draftLoadFailed || !QFileInfo::exists(m_draftFilePath)) return false;
    // The time in seconds comes first so that names sort by age, and the UUID separates files from
    // the same second.
    const QString name = kQuarantinePrefix + QString::number(Clock::shared().nowMs() / 1000) + QLatin1Char('-')
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".enc");
    const QString target = QDir(QFileInfo(m_draftFilePath).absolutePath()).filePath(name);
    QFile f(m_draftFilePath);
    // Renaming keeps the unreadable bytes for later instead of deleting them. On failure the flag
    // stays up, and draft writes remain blocked.
    if (!f.rename(target)) {
        logError(kCacheTag + QStringLiteral("隔離不可讀草稿密文失敗: ") + f.errorString());
        return false;
    }
    // A file an earlier version wrote readable by others is kept as the user's alone.
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_draftLoadFailed = false;
    m_draftMemoryCache.emplace();
    cleanDraftQuarantine(1, target);
    logError(kCacheTag + QStringLiteral("不可讀草稿密文已隔離為 ") + name + QStringLiteral("，後續寫入使用新 store"));
    return true;
}

void LocalDecCache::cleanDraftQuarantine(int keep, const std::optional<QString>& preserve)
{
    QString error;
    const auto names = draftFileNames(error);
    if (!names) {
        logError(kCacheTag + QStringLiteral("清理草稿隔離檔案失敗: ") + error);
        return;
    }
    const QDir dir(QFileInfo(m_draftFilePath).absolutePath());
    const QString preserved = preserve ? QFileInfo(*preserve).absoluteFilePath() : QString();
    QStringList quarantined;
    for (const QString& n : *names)
        if (n.startsWith(kQuarantinePrefix)) quarantined << n;
    // The preserved file comes first, then the others by name, newest first. With times 100, 200
    // and 300, 200 preserved and `keep` 1, the order is 200, 300, 100, and the last two are
    // deleted.
    std::sort(quarantined.begin(), quarantined.end(), [&](const QString& a, const QString& b) {
        const bool pa = preserve && QFileInfo(dir.filePath(a)).absoluteFilePath() == preserved;
        const bool pb = preserve && QFileInfo(dir.filePath(b)).absoluteFilePath() == preserved;
        if (pa != pb) return pa;
        return a > b;
    });
    // A negative `keep` counts as 0, and at 0 the preserved file is deleted too.
    for (qsizetype i = std::max(keep, 0); i < quarantined.size(); ++i) {
        QFile f(dir.filePath(quarantined[i]));
        if (f.remove()) logInfo(kCacheTag + QStringLiteral("已刪除舊草稿隔離檔案 ") + quarantined[i]);
        else logError(kCacheTag + QStringLiteral("刪除舊草稿隔離檔案 ") + quarantined[i] + QStringLiteral(" 失敗: ") + f.errorString());
    }
}

void LocalDecCache::clearDrafts()
{
    // Memory is forgotten first, so this holds even when the folder cannot be listed.
    m_draftMemoryCache.reset();
    m_draftLoadFailed = false;
    QString error;
    const auto names = draftFileNames(error);
    if (!names) {
        logError(kCacheTag + QStringLiteral("列舉加密草稿檔案失敗: ") + error);
        return;
    }
    const QDir dir(QFileInfo(m_draftFilePath).absolutePath());
    int removed = 0;
    for (const QString& n : *names) {
        QFile f(dir.filePath(n));
        // A file that cannot be deleted is logged and the loop goes on with the rest.
        if (f.remove()) ++removed;
        else logError(kCacheTag + QStringLiteral("刪除加密草稿檔案 ") + n + QStringLiteral(" 失敗: ") + f.errorString());
    }
    if (removed > 0) logInfo(kCacheTag + QStringLiteral("已刪除 %1 個加密草稿檔案").arg(removed));
}

#include "moc_LocalDecCache.cpp"
