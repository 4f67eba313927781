#pragma once

// The only two files in which decrypted vault content reaches the disk, both sealed under the
// unlock key (a 24-byte nonce, then the secret box of JSON): "dec_cache.enc", the cache of
// decrypted items, and "draft_cache.enc", the table of unsaved drafts. Nothing is read or
// written unless the unlock key is held.
//
// Item-cache writes run one after another in call order through a chain of tasks on the GUI
// thread; a write queued before a clear, or before the unlock key was dropped, never reaches the
// disk. An item cache that cannot be read is simply replaced by the next write (its content can
// be fetched again); a draft file that cannot be read is never overwritten: drafts are refused
// until the file is moved aside under a quarantine name. Files are replaced atomically.

#include "Records/LocalCacheEntry.h"
#include "Records/OneShot.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class UnlockMgr;

// The whole content of a local file, or nothing when it cannot be read or is larger than
// `maxBytes` (checked before anything is allocated).
std::optional<QByteArray> readLocalFile(const QString& path, qint64 maxBytes);

// "dec_cache.enc": sealed JSON of the item table.
class LocalDecCacheFileIO final : public DecCacheDiskIO {
public:
    LocalDecCacheFileIO(QString path, UnlockMgr& unlock) : path(std::move(path)), m_unlock(unlock) {}
    std::optional<LocalDecTable> read() override { return readCacheFile(); }
    bool write(const LocalDecTable& table) override { return writeCacheFile(table); }
    std::optional<QString> remove() override { return deleteCacheFile(); }
    bool exists() const override;

    std::optional<LocalDecTable> readCacheFile();
    bool writeCacheFile(const LocalDecTable& table);
    std::optional<QString> deleteCacheFile();

    const QString path;

private:
    UnlockMgr& m_unlock;
};

class LocalDecCache : public QObject {
    Q_OBJECT
public:
    using Mutation = std::function<bool(DecCacheEntryStore&)>;
    using SearchSnapshot = QHash<QString, LocalDecSearchEntry>;

    static inline const QString folderName = QStringLiteral("app.mirvanta.macos");
    static inline const QString cacheFileName = QStringLiteral("dec_cache.enc");
    static inline const QString draftFileName = QStringLiteral("draft_cache.enc");
    static inline const QString changedNotification = QStringLiteral("localDecSearchCacheChanged");
    // A file past this size is not read (it reads as a read error): no vault's cache comes near.
    static constexpr qint64 maxFileBytes = 256LL * 1024 * 1024;

    // `folder` is created if needed (a failure is ignored; the paths are used as they are).
    LocalDecCache(UnlockMgr& unlock, const QString& folder, QObject* parent = nullptr);
    // Over UnlockMgr::shared() in the application-data folder.
    static LocalDecCache& shared();
    static QString defaultFolder();

    const QString& filePath() const { return m_filePath; }
    const QString& draftFilePath() const { return m_draftFilePath; }
    DecCacheEntryStore& store() { return m_store; }

    // ---- the item cache
    // Queues one mutation of the item cache (nothing while locked).
    void performStoreWrite(Mutation mutation);
    static Mutation upsertEntry(const QString& fileId, const LocalDecCacheEntry& entry);
    static Mutation removeEntry(const QString& fileId);
    // One write of all pairs (a later pair replaces an earlier one of the same id).
    void putEntries(const QList<QPair<QString, LocalDecCacheEntry>>& pairs);
    void rebuildSearchSnapshot();
    const std::optional<SearchSnapshot>& searchSnapshot() const { return m_searchSnapshot; }
    // Empties the item cache for a trust-epoch change; true when the old file is gone.
    bool clearForEpochChange();
    // Empties the item cache and forgets the loaded draft table (the draft file stays).
    void clearAll();
    // Resolves once every write queued so far has run (or been dropped).
    QCoro::Task<void> writesSettled() const;

    // ---- the draft table (DraftMgr only)
    std::optional<QByteArray> readDraft(const QString& key);
    bool writeDraft(const QString& key, const QByteArray& bytes);
    void removeDrafts(const QStringList& keys);
    QStringList draftKeys(const QStringList& prefixes);
    bool quarantineDraftFile();
    void cleanDraftQuarantine(int keep, const std::optional<QString>& preserve);
    // Deletes every draft file, quarantine files included (whatever the unlock state).
    void clearDrafts();
    bool draftLoadFailed() const { return m_draftLoadFailed; }

private:
    using DraftTable = LocalDraftTable;
    DraftTable readDraftFile();
    bool writeDraftFile(const DraftTable& table);
    // The draft files of the folder in listing order, or the error text.
    std::optional<QStringList> draftFileNames(QString& error) const;
    bool isUnlocked() const;
    // Runs the queued writes in order, each against the generation it was queued in.
    void runQueuedWrites();
    struct QueuedWrite {
        qint64 generation = 0;
        Mutation mutation;
        SharedResult<bool> done;
    };

    UnlockMgr& m_unlock;
    QString m_folder;
    QString m_filePath;
    QString m_draftFilePath;
    LocalDecCacheFileIO m_io;
    DecCacheEntryStore m_store;
    SharedResult<bool> m_writeLock;
    std::deque<QueuedWrite> m_queuedWrites;
    std::optional<SearchSnapshot> m_searchSnapshot;
    std::optional<DraftTable> m_draftMemoryCache;
    bool m_draftLoadFailed = false;
    qint64 m_generation = 0;
};
