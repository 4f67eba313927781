/*
 * Keeps all entries in one versioned property-list blob under a single keychain item, with a copy
 * in memory once loaded. The first use reads the blob, merges older layouts into it and moves the
 * state to ready or failed; later reads are answered from memory. A commit builds the next map,
 * writes it, reads it back and only then replaces the copy in memory. Public operations on this
 * state take m_lock, and the private helpers rely on their caller holding it. A failure wipes the
 * entries and stays in force until reset() succeeds.
 */
#include "Core/SecureStorage.h"

#include "Platform/Bplist.h"
#include "Platform/AppLogger.h"
#include "Platform/SecureBytes.h"
#include "Platform/UserDefaults.h"

#include <algorithm>
#include <atomic>

// ---------------------------------------------------------------------------------------------
// Errors

QString SecureStorageErr::description() const
{
    switch (m_kind) {
    case Kind::keychainRead:
        return QStringLiteral("Keychain 讀取失敗（OSStatus %1）").arg(m_status);
    case Kind::keychainWrite:
        return QStringLiteral("Keychain 寫入失敗（OSStatus %1）").arg(m_status);
    case Kind::keychainDelete:
        return QStringLiteral("Keychain 刪除失敗（OSStatus %1）").arg(m_status);
    case Kind::invalidBlob:
        return QStringLiteral("Keychain secret blob 格式無效");
    case Kind::malformedLegacyItem:
        return QStringLiteral("舊 Keychain 項目格式無效");
    case Kind::migrationConflict:
        return QStringLiteral("新舊本機資料不一致，停止遷移");
    case Kind::legacyDefaultsCleanup:
        return QStringLiteral("舊 UserDefaults 資料清理失敗");
    case Kind::resetVerification:
        return QStringLiteral("Keychain 重設後驗證失敗");
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Blob

namespace StorageBlob {

// The fixed version number is what decode() demands; a change of layout has to change both.
std::optional<QByteArray> encode(const SecureEntries& entries)
{
    BplistDict dict;
    for (const auto& [name, bytes] : entries)
        dict.emplace(name, BplistValue(bytes));
    BplistDict root;
    root.emplace(QStringLiteral("version"), BplistValue(qint64(1)));
    root.emplace(QStringLiteral("entries"), BplistValue(std::move(dict)));
    return Bplist::write(BplistValue(std::move(root)));
}

// Accepts a blob whole or not at all: a missing field, another version or a single entry that is
// not data gives nothing, so a damaged blob is never loaded in part.
std::optional<SecureEntries> decode(const QByteArray& bytes)
{
    const Bplist::ReadResult r = Bplist::read(bytes);
    if (!r.value)
        return std::nullopt;
    const BplistDict* root = r.value->dictPtr();
    if (!root)
        return std::nullopt;
    auto version = root->find(QStringLiteral("version"));
    auto entries = root->find(QStringLiteral("entries"));
    if (version == root->end() || entries == root->end())
        return std::nullopt;
    if (!version->second.intPtr() || *version->second.intPtr() != 1)
        return std::nullopt;
    const BplistDict* dict = entries->second.dictPtr();
    if (!dict)
        return std::nullopt;
    SecureEntries out;
    for (const auto& [name, value] : *dict) {
        if (!value.dataPtr())
            return std::nullopt;
        out.emplace(name, *value.dataPtr());
    }
    return out;
}

}  // namespace StorageBlob

// ---------------------------------------------------------------------------------------------
// Names

const QStringList& SecureStorage::pairingEntryNames()
{
    // The device secrets "mv.enc_sk" and "mv.sign_sk" are not in this list, so removing these
    // names leaves the device keys in place.
    static const QStringList names{
        QStringLiteral("mv.safe_id"),     QStringLiteral("mv.app_id"),           QStringLiteral("mv.nickname"),
        QStringLiteral("mv.safe_enc_pk"), QStringLiteral("mv.app_name"),         QStringLiteral("mv.account_key"),
        QStringLiteral("mv.app_data_enabled"), QStringLiteral("mv.unlock_key"), QStringLiteral("mv.trust_state"),
    };
    return names;
}

const QStringList& SecureStorage::legacyEntryNames()
{
    // Names listed here are copied from user defaults into the blob and later deleted from there,
    // so readEntries, hasLegacyState and cleanup must share this list.
    static const QStringList names{
        QStringLiteral("mv.safe_id"),     QStringLiteral("mv.app_id"),   QStringLiteral("mv.nickname"),
        QStringLiteral("mv.safe_enc_pk"), QStringLiteral("mv.app_name"), QStringLiteral("mv.v180_migrated"),
    };
    return names;
}

SecretAttributes SecureStorage::baseQuery(const QString& account)
{
    return {keychainSvc, account, keychainAccessGroup};
}

// ---------------------------------------------------------------------------------------------
// Instance

namespace {
std::atomic<SecureStorage*> g_sharedStorage{nullptr};

// The values are wiped before clear(), which would release their memory without overwriting it.
void wipeValues(SecureEntries& entries)
{
    for (auto& [name, bytes] : entries)
        wipeByteArray(bytes);
    entries.clear();
}
}  // namespace

SecureStorage::SecureStorage(SecretStore* store) : m_store(store) {}

SecureStorage& SecureStorage::shared()
{
    if (SecureStorage* s = g_sharedStorage.load())
        return *s;
    static SecureStorage instance;
    return instance;
}

void SecureStorage::setShared(SecureStorage* storage)
{
    g_sharedStorage.store(storage);
}

SecretStore& SecureStorage::store() const
{
    // Resolved on each call, so without a store of its own this object follows whatever
    // SecretStore::shared() returns at that moment.
    return m_store ? *m_store : SecretStore::shared();
}

SecureStorage::StateKind SecureStorage::stateKind() const
{
    std::lock_guard lock(m_lock);
    return m_state;
}

std::optional<SecureStorageErr> SecureStorage::storedError() const
{
    std::lock_guard lock(m_lock);
    return m_state == StateKind::failed ? m_error : std::nullopt;
}

// Secrets leave memory together with the change of state, and the stored error is what later calls
// return. The caller must hold m_lock.
void SecureStorage::fail(const SecureStorageErr& e)
{
    wipeValues(m_entries);
    m_state = StateKind::failed;
    m_error = e;
}

void SecureStorage::setReady(SecureEntries entries)
{
    if (&entries != &m_entries) {
        // Drop the replaced secrets from memory (values still shared with a caller stay theirs).
        for (auto& [name, bytes] : m_entries) {
            // commit() starts from a copy of the old map, and QByteArray copies share one buffer.
            // An equal data pointer therefore marks a value carried over into the new map, while
            // replaced and removed values are wiped.
            auto it = entries.find(name);
            if (it == entries.end() || it->second.constData() != bytes.constData())
                wipeByteArray(bytes);
        }
        m_entries = std::move(entries);
    }
    m_state = StateKind::ready;
    m_error.reset();
}

StorageResult SecureStorage::prepare()
{
    std::lock_guard lock(m_lock);
    return ensurePrepared();
}

// Runs the load once. The caller must hold m_lock, since the state and the entries change here.
StorageResult SecureStorage::ensurePrepared()
{
    if (m_state == StateKind::ready)
        return {};
    // A failed load is not tried again: callers keep getting the first error, and nothing is
    // written over data that could not be read.
    if (m_state == StateKind::failed)
        return {m_error};
    const BlobRead blob = readBlob();
    if (blob.error) {
        fail(*blob.error);
        return {blob.error};
    }
    // No blob counts as an empty one, which is the normal case on a first run. Migration runs even
    // when a blob exists, to finish one that was interrupted.
    Migration migrated = migrateLegacy(blob.entries.value_or(SecureEntries{}));
    if (migrated.error) {
        fail(*migrated.error);
        return {migrated.error};
    }
    setReady(std::move(migrated.entries));
    return {};
}

SecureStorage::BlobRead SecureStorage::readBlob()
{
    SecretReadResult r = store().read(baseQuery(blobAccount()));
    // A missing item returns neither error nor entries, which writeBlob relies on to confirm a
    // removal.
    if (r.status == SecretStatus::itemNotFound)
        return {};
    if (r.status != SecretStatus::success)
        return {SecureStorageErr::keychainRead(r.status), std::nullopt};
    auto entries = StorageBlob::decode(r.data);
    // The raw bytes hold every secret in one piece, so they are wiped whether or not decoding
    // worked.
    wipeByteArray(r.data);
    if (!entries)
        return {SecureStorageErr(SecureStorageErr::Kind::invalidBlob), std::nullopt};
    return {std::nullopt, std::move(entries)};
}

// Makes the keychain item match `newMap` and proves it by reading it back. `oldMap` serves only to
// detect that nothing changed.
StorageResult SecureStorage::writeBlob(const SecureEntries& newMap, const SecureEntries& oldMap)
{
    // Equal maps need no keychain access, so a start with nothing to migrate causes no write.
    if (newMap == oldMap)
        return {};
    const SecretAttributes item = baseQuery(blobAccount());
    if (!newMap.empty()) {
        std::optional<QByteArray> blob = StorageBlob::encode(newMap);
        if (!blob)
            return {SecureStorageErr(SecureStorageErr::Kind::invalidBlob)};
        // Update comes first because the item normally exists; add is used when the store reports
        // it missing.
        qint32 status = store().update(item, *blob);
        if (status == SecretStatus::itemNotFound)
            status = store().add(item, *blob);
        wipeByteArray(*blob);
        if (status != SecretStatus::success)
            return {SecureStorageErr::keychainWrite(status)};
        BlobRead back = readBlob();
        if (back.error)
            return {back.error};
        // A success status alone is not trusted: the stored blob must decode to exactly the map
        // that was written.
        const bool same = back.entries && *back.entries == newMap;
        if (back.entries)
            wipeValues(*back.entries);
        if (!same)
            return {SecureStorageErr(SecureStorageErr::Kind::invalidBlob)};
        return {};
    }
    // An empty map is stored as no item at all. A status of not found is accepted, since the
    // wanted state is already there.
    const qint32 status = store().remove(item);
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound)
        return {SecureStorageErr::keychainDelete(status)};
    BlobRead back = readBlob();
    if (back.error)
        return {back.error};
    if (back.entries) {
        wipeValues(*back.entries);
        return {SecureStorageErr(SecureStorageErr::Kind::invalidBlob)};
    }
    return {};
}

StorageReadResult SecureStorage::read(const QString& name)
{
    std::lock_guard lock(m_lock);
    StorageResult prepared = ensurePrepared();
    if (!prepared.ok())
        return {prepared.error, std::nullopt};
    auto it = m_entries.find(name);
    // An unknown name is a success without a value, so callers can tell it from a storage error.
    if (it == m_entries.end())
        return {};
    return {std::nullopt, it->second};
}

// All changes go into one blob write, so a pairing is stored or cleared as a unit. If the write
// fails, the whole storage goes to failed, because what the keychain now holds is uncertain.
StorageResult SecureStorage::commit(const SecureEntries& upserts, const QSet<QString>& removals)
{
    std::lock_guard lock(m_lock);
    StorageResult prepared = ensurePrepared();
    if (!prepared.ok())
        return prepared;
    SecureEntries next = m_entries;
    for (const QString& name : removals)
        next.erase(name);
    // Upserts come after removals, so a name found in both ends up stored with its new value.
    for (const auto& [name, bytes] : upserts)
        next[name] = bytes;
    StorageResult written = writeBlob(next, m_entries);
    if (!written.ok()) {
        wipeValues(next);
        fail(*written.error);
        return written;
    }
    setReady(std::move(next));
    return {};
}

// Does not call ensurePrepared(), and so also works from the failed state, which it is the way out
// of.
StorageResult SecureStorage::reset()
{
    std::lock_guard lock(m_lock);
    const qint32 status = store().removeAll(keychainSvc, keychainAccessGroup);
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound) {
        fail(SecureStorageErr::keychainDelete(status));
        return {m_error};
    }
    const SecretListResult left = store().list(keychainSvc, keychainAccessGroup);
    // Only "not found" proves that the service is empty. A successful listing means items are
    // left, and any other status proves nothing, so both fail.
    if (left.status != SecretStatus::itemNotFound) {
        fail(SecureStorageErr(SecureStorageErr::Kind::resetVerification));
        return {m_error};
    }
    // Old user defaults must go too, or the next start would find no blob and migrate the old
    // pairing back in.
    StorageResult cleaned = m_legacyDefaultsStore.cleanup();
    if (!cleaned.ok()) {
        fail(*cleaned.error);
        return cleaned;
    }
    wipeValues(m_entries);
    setReady({});
    return {};
}

// ---------------------------------------------------------------------------------------------
// Migration of older layouts (one item per entry, plain user defaults)

SecureStorage::Migration SecureStorage::migrateLegacy(const SecureEntries& fromBlob)
{
    // Everything is read before anything is changed, so an unreadable old item stops the migration
    // with both layouts untouched.
    LegacyItems items = readLegacyItems();
    if (items.error)
        return {items.error, {}};
    LegacyDefaultsStore::Entries defaults = m_legacyDefaultsStore.readEntries();
    if (defaults.error)
        return {defaults.error, {}};
    // Asked separately from the entries because the marker can be present alone, and it needs
    // cleaning up as well.
    const bool hadDefaultsState = m_legacyDefaultsStore.hasLegacyState();

    SecureEntries merged = fromBlob;
    // Adds a missing name and accepts an equal value. False means that the same name holds
    // different bytes in two places; the migration then stops, as nothing here tells which one is
    // current.
    auto fold = [&merged](const QString& name, const QByteArray& bytes) {
        auto it = merged.find(name);
        if (it == merged.end()) {
            merged.emplace(name, bytes);
            return true;
        }
        return it->second == bytes;
    };
    for (const LegacyItem& item : items.items)
        if (!fold(item.key, item.data))
            return {SecureStorageErr(SecureStorageErr::Kind::migrationConflict), {}};
    for (const auto& [name, bytes] : defaults.pairs)
        if (!fold(name, bytes))
            return {SecureStorageErr(SecureStorageErr::Kind::migrationConflict), {}};

    // The merged blob is written and verified before any old copy is deleted. If the process ends
    // in between, the next run finds equal values in both places, passes the merge and repeats the
    // deletion.
    StorageResult written = writeBlob(merged, fromBlob);
    if (!written.ok())
        return {written.error, {}};

    for (const LegacyItem& item : items.items) {
        const qint32 status = store().remove(baseQuery(item.account));
        // An item that is already gone counts as deleted.
        if (status != SecretStatus::success && status != SecretStatus::itemNotFound)
            return {SecureStorageErr::keychainDelete(status), {}};
    }
    if (hadDefaultsState) {
        StorageResult cleaned = m_legacyDefaultsStore.cleanup();
        if (!cleaned.ok())
            return {cleaned.error, {}};
    }
    const qsizetype count = qsizetype(items.items.size() + defaults.pairs.size());
    if (count > 0)
        logInfo(QStringLiteral("[SecureStorage] 舊資料遷移完成：已合併 %1 個項目").arg(count));
    return {std::nullopt, std::move(merged)};
}

SecureStorage::LegacyItems SecureStorage::readLegacyItems()
{
    const SecretListResult listed = store().list(keychainSvc, keychainAccessGroup);
    if (listed.status == SecretStatus::itemNotFound)
        return {};
    if (listed.status != SecretStatus::success)
        return {SecureStorageErr::keychainRead(listed.status), {}};
    const QString legacyPrefix = keychainPrefix + QLatin1Char('.');
    QStringList accounts;
    for (const QString& account : listed.accounts) {
        if (account.isEmpty())
            return {SecureStorageErr(SecureStorageErr::Kind::malformedLegacyItem), {}};
        // The blob's own account is left out, or it would be merged into itself as an entry and
        // then deleted as an old item.
        if (account.startsWith(legacyPrefix) && account != blobAccount())
            accounts << account;
    }
    // Sorted so that items are read in the same order on each run, whatever order the store lists
    // them in.
    std::sort(accounts.begin(), accounts.end());
    LegacyItems out;
    for (const QString& account : accounts) {
        const SecretReadResult r = store().read(baseQuery(account));
        if (r.status != SecretStatus::success)
            return {SecureStorageErr::keychainRead(r.status), {}};
        // Dropping the prefix and its dot turns an account ending in ".mv.safe_id" into the entry
        // name "mv.safe_id"; the full account is kept for the later deletion.
        out.items.push_back({account, account.mid(legacyPrefix.size()), r.data});
    }
    return out;
}

SecureStorage::LegacyDefaultsStore::Entries SecureStorage::LegacyDefaultsStore::readEntries() const
{
    UserDefaults& defaults = UserDefaults::shared();
    QStringList names = legacyEntryNames();
    std::sort(names.begin(), names.end());
    Entries out;
    for (const QString& name : names) {
        const QString key = prefix + name;
        if (!defaults.contains(key))
            continue;
        std::optional<QByteArray> bytes = defaults.data(key);
        // The key exists but does not yield bytes. Skipping it would let cleanup() delete a value
        // that was never copied, so the migration stops.
        if (!bytes)
            return {SecureStorageErr(SecureStorageErr::Kind::malformedLegacyItem), {}};
        out.pairs.emplace_back(name, *bytes);
    }
    return out;
}

bool SecureStorage::LegacyDefaultsStore::hasLegacyState() const
{
    UserDefaults& defaults = UserDefaults::shared();
    if (defaults.contains(prefix + marker))
        return true;
    for (const QString& name : legacyEntryNames())
        if (defaults.contains(prefix + name))
            return true;
    return false;
}

StorageResult SecureStorage::LegacyDefaultsStore::cleanup() const
{
    UserDefaults& defaults = UserDefaults::shared();
    for (const QString& name : legacyEntryNames())
        defaults.remove(prefix + name);
    defaults.remove(prefix + marker);
    // The removal has to be synced before success is reported; the second look then confirms that
    // no old name or marker is left.
    if (!defaults.sync())
        return {SecureStorageErr(SecureStorageErr::Kind::legacyDefaultsCleanup)};
    if (hasLegacyState())
        return {SecureStorageErr(SecureStorageErr::Kind::legacyDefaultsCleanup)};
    return {};
}
