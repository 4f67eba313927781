#pragma once

// The protected secret store of the platform: items identified by the three attributes service,
// account and access group, each holding one binary secret. The real store is the desktop's
// Secret Service (libsecret over D-Bus); tests use MemorySecretStore.
//
// Every operation answers with a signed 32-bit status so that callers can report it the same
// way whatever the backend: 0 is success, `itemNotFound` means the store answered and holds no
// such item, and every other value is a failure of the store itself (no Secret Service on the
// bus, a locked or refused collection, an I/O error). "Not found" and "failed" are never mixed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

struct SecretAttributes {
    QString service;
    QString account;
    QString accessGroup;
    auto tie() const { return std::tie(service, account, accessGroup); }
    bool operator<(const SecretAttributes& o) const { return tie() < o.tie(); }
    bool operator==(const SecretAttributes& o) const { return tie() == o.tie(); }
};

namespace SecretStatus {
inline constexpr qint32 success = 0;
inline constexpr qint32 itemNotFound = -25300;
// No Secret Service answered on the session bus (or the bus itself is missing).
inline constexpr qint32 notAvailable = -25291;
// The store answered but refused or failed the operation (locked collection, I/O error...).
inline constexpr qint32 failed = -25293;
}  // namespace SecretStatus

struct SecretReadResult {
    qint32 status = SecretStatus::success;
    QByteArray data;  // the secret when status is success
};

struct SecretListResult {
    qint32 status = SecretStatus::success;
    QStringList accounts;  // accounts of the matching items when status is success
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret of one item.
    virtual SecretReadResult read(const SecretAttributes& item) = 0;
    // Replaces the secret of an existing item; itemNotFound when there is none.
    virtual qint32 update(const SecretAttributes& item, const QByteArray& secret) = 0;
    // Creates the item (an existing item with the same attributes is replaced).
    virtual qint32 add(const SecretAttributes& item, const QByteArray& secret) = 0;
    // Deletes one item; itemNotFound when there was none.
    virtual qint32 remove(const SecretAttributes& item) = 0;
    // Deletes every item of the service in the access group, whatever its account;
    // itemNotFound when there was none.
    virtual qint32 removeAll(const QString& service, const QString& accessGroup) = 0;
    // The accounts of every item of the service in the access group; itemNotFound when none.
    virtual SecretListResult list(const QString& service, const QString& accessGroup) = 0;

    // The process's store: the Secret Service unless a test installed another one (the caller
    // keeps ownership; nullptr restores the default).
    static SecretStore& shared();
    static void setShared(SecretStore* store);
};

// The desktop's Secret Service through libsecret. Items live in the default collection under our
// own schema, with the attributes "service", "account" and "access_group".
class LibsecretStore : public SecretStore {
public:
    static const char* schemaName();

    SecretReadResult read(const SecretAttributes& item) override;
    qint32 update(const SecretAttributes& item, const QByteArray& secret) override;
    qint32 add(const SecretAttributes& item, const QByteArray& secret) override;
    qint32 remove(const SecretAttributes& item) override;
    qint32 removeAll(const QString& service, const QString& accessGroup) override;
    SecretListResult list(const QString& service, const QString& accessGroup) override;

    // True when a Secret Service answers on the session bus.
    static bool isServiceAvailable();

private:
    // Whether the item exists, found by its attributes without loading its secret.
    qint32 exists(const SecretAttributes& item);
};

// An in-memory store for tests: counts calls and can be told to fail chosen operations.
class MemorySecretStore : public SecretStore {
public:
    enum class Op { read, update, add, remove, removeAll, list };

    SecretReadResult read(const SecretAttributes& item) override;
    qint32 update(const SecretAttributes& item, const QByteArray& secret) override;
    qint32 add(const SecretAttributes& item, const QByteArray& secret) override;
    qint32 remove(const SecretAttributes& item) override;
    qint32 removeAll(const QString& service, const QString& accessGroup) override;
    SecretListResult list(const QString& service, const QString& accessGroup) override;

    // Makes every later call of `op` answer `status` (0 clears the fault).
    void failOn(Op op, qint32 status);
    // Makes removeAll report success but leave the items in place.
    void setRemoveAllIsNoOp(bool noOp);
    // Calls of one kind so far, and of all kinds.
    int calls(Op op) const;
    int totalCalls() const;
    int writeCalls() const;  // update + add + remove + removeAll
    void resetCounts();

    // Direct access for arranging and inspecting tests; not counted.
    void put(const SecretAttributes& item, const QByteArray& secret);
    std::optional<QByteArray> peek(const SecretAttributes& item) const;
    int itemCount() const;

private:
    qint32 fault(Op op);
    mutable std::mutex m_mutex;
    std::map<SecretAttributes, QByteArray> m_items;
    std::map<Op, qint32> m_faults;
    std::map<Op, int> m_calls;
    bool m_removeAllNoOp = false;
};
