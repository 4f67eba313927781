#pragma once

// All secrets and pairing data of the client, as one named map of byte strings ("entries") kept
// in a single item of the platform secret store. The map is loaded once, on first use (folding
// in what older versions left behind), answered from memory afterwards, and every change is
// written through as one write of the whole map and verified by reading it back. Any failure
// while loading, migrating, writing or resetting leaves the storage failed until a reset
// succeeds; reads and commits then return the stored error without touching the store.
//
// The storage logs nothing itself and posts nothing: the keychain facade reports errors and the
// device-key component posts "SecureStorage.failed".

#include "Platform/SecretStore.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

class SecureStorageErr {
public:
    enum class Kind {
        keychainRead,
        keychainWrite,
        keychainDelete,
        invalidBlob,
        malformedLegacyItem,
        migrationConflict,
        legacyDefaultsCleanup,
        resetVerification,
    };

    SecureStorageErr(Kind kind, qint32 status = 0) : m_kind(kind), m_status(hasStatus(kind) ? status : 0) {}
    static SecureStorageErr keychainRead(qint32 status) { return {Kind::keychainRead, status}; }
    static SecureStorageErr keychainWrite(qint32 status) { return {Kind::keychainWrite, status}; }
    static SecureStorageErr keychainDelete(qint32 status) { return {Kind::keychainDelete, status}; }

    Kind kind() const { return m_kind; }
    qint32 status() const { return m_status; }
    QString description() const;
    bool operator==(const SecureStorageErr& o) const { return m_kind == o.m_kind && m_status == o.m_status; }

private:
    static bool hasStatus(Kind k)
    {
        return k == Kind::keychainRead || k == Kind::keychainWrite || k == Kind::keychainDelete;
    }
    Kind m_kind;
    qint32 m_status;
};

using SecureEntries = std::map<QString, QByteArray>;

// Success, or failure with the error.
struct StorageResult {
    std::optional<SecureStorageErr> error;
    bool ok() const { return !error.has_value(); }
};

// An entry's bytes, nothing (no such entry), or failure with the error.
struct StorageReadResult {
    std::optional<SecureStorageErr> error;
    std::optional<QByteArray> value;
    bool ok() const { return !error.has_value(); }
};

class SecureStorage {
public:
    static inline const QString keychainPrefix = QStringLiteral("app.mirvanta");
    static inline const QString keychainSvc = QStringLiteral("app.mirvanta.macos");
    static inline const QString keychainAccessGroup = QStringLiteral("R2MV8TQ61X.app.mirvanta");
    static inline const QString blobKey = QStringLiteral("secrets.v1");
    static inline const QString failedNotification = QStringLiteral("SecureStorage.failed");

    // Removed together when a pairing is cleared.
    static const QStringList& pairingEntryNames();
    // The names older versions kept in plain user defaults.
    static const QStringList& legacyEntryNames();

    // The account of the blob item: "app.mirvanta.secrets.v1".
    static QString blobAccount() { return keychainPrefix + QLatin1Char('.') + blobKey; }
    // Service, account and access group of one item of this storage.
    static SecretAttributes baseQuery(const QString& account);

    // The old user-defaults copies of pairing data, read during migration and removed by it and
    // by every reset. Works on the process's current UserDefaults store.
    class LegacyDefaultsStore {
    public:
        static inline const QString prefix = QStringLiteral("app.mirvanta.plain.");
        static inline const QString marker = QStringLiteral("keychain.legacyMigration.v1.done");

        struct Entries {
            std::optional<SecureStorageErr> error;
            std::vector<std::pair<QString, QByteArray>> pairs;  // ascending by name
        };
        Entries readEntries() const;
        bool hasLegacyState() const;
        StorageResult cleanup() const;
    };

    struct LegacyItem {
        QString account;
        QString key;
        QByteArray data;
    };

    enum class StateKind { ready, failed, unprepared };

    // `store` is used for every call; nullptr means the process's shared store at call time.
    explicit SecureStorage(SecretStore* store = nullptr);

    static SecureStorage& shared();
    static void setShared(SecureStorage* storage);  // tests; nullptr restores the default

    StorageReadResult read(const QString& name);
    StorageResult commit(const SecureEntries& upserts, const QSet<QString>& removals);
    StorageResult reset();
    // Takes the lock and prepares (load and migrate) if not done yet.
    StorageResult prepare();

    StateKind stateKind() const;
    std::optional<SecureStorageErr> storedError() const;

private:
    struct BlobRead {
        std::optional<SecureStorageErr> error;
        std::optional<SecureEntries> entries;  // nothing: no blob stored
    };
    struct LegacyItems {
        std::optional<SecureStorageErr> error;
        std::vector<LegacyItem> items;
    };
    struct Migration {
        std::optional<SecureStorageErr> error;
        SecureEntries entries;
    };

    SecretStore& store() const;
    // Everything below runs with m_lock held.
    StorageResult ensurePrepared();
    BlobRead readBlob();
    StorageResult writeBlob(const SecureEntries& newMap, const SecureEntries& oldMap);
    Migration migrateLegacy(const SecureEntries& fromBlob);
    LegacyItems readLegacyItems();
    void fail(const SecureStorageErr& e);
    void setReady(SecureEntries entries);

    SecretStore* m_store;
    LegacyDefaultsStore m_legacyDefaultsStore;
    mutable std::mutex m_lock;
    StateKind m_state = StateKind::unprepared;
    SecureEntries m_entries;
    std::optional<SecureStorageErr> m_error;
};

// The blob of the secret item: a binary property list {"version": 1, "entries": {name: data}}.
namespace StorageBlob {
std::optional<QByteArray> encode(const SecureEntries& entries);
// Nothing when the bytes are not a valid blob of version 1.
std::optional<SecureEntries> decode(const QByteArray& bytes);
}  // namespace StorageBlob
