#pragma once

// The unlock key: the 32-byte secret under which decrypted items and drafts reach the disk.
// The Mac keeps it in memory only; its durable copy is the Access Point's AppData record on
// the server, encrypted under the AppData file key that only the Safe releases. After each
// start or pairing the manager asks the Safe for that file key ("app_req_filekey"), waits for
// the approval on the push channel or by polling, reads the record ("app_get_data") and
// decrypts the key, or creates one and writes it ("app_set_data") when the record holds none.
//
// A recovery belongs to one session: every step re-tests a snapshot of the session, the Safe,
// the access point and the server choice, and a result for an older session is thrown away.
// GUI thread only; no locks: generations, the snapshot and a request owner rule the overlaps.

#include "Net/NetServices.h"
#include "Packages/Tervin/PlainValue.h"
#include "Platform/Clock.h"
#include "Platform/SecureBytes.h"
#include "Records/OneShot.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class API;
class WsMgr;

enum class UnlockFailure { denied, timeout, other };

struct UnlockState {
    enum class Kind { failed, idle, waiting, unlocked };
    Kind kind = Kind::idle;
    UnlockFailure failure = UnlockFailure::other;  // meaningful for `failed` only

    static UnlockState idle() { return {}; }
    static UnlockState waiting() { return {Kind::waiting, UnlockFailure::other}; }
    static UnlockState unlocked() { return {Kind::unlocked, UnlockFailure::other}; }
    static UnlockState failedWith(UnlockFailure f) { return {Kind::failed, f}; }
    bool isFailed() const { return kind == Kind::failed; }
    bool operator==(const UnlockState& o) const { return kind == o.kind && (kind != Kind::failed || failure == o.failure); }
};

class UnlockMgr : public QObject {
    Q_OBJECT
    Q_PROPERTY(int stateKind READ stateKind NOTIFY stateChanged)
    Q_PROPERTY(QString appDataFileId READ appDataFileIdText NOTIFY appDataFileIdChanged)
public:
    using Check = std::function<bool()>;
    enum class FetchOutcome { keyRestored, keyMissing, readFailed };
    struct FileKeyData {
        QByteArray fileKey;  // 32 bytes
        QByteArray nonce;
    };

    static constexpr int wsConnectingSteps = 50;
    static constexpr qint64 wsConnectingStepMs = 100;
    static constexpr qint64 pushWaitMs = 60'000;
    static constexpr qint64 pollIntervalMs = 2'000;
    static constexpr int pollAttempts = 30;

    // `api` and `ws` nullptr: the shared ones.
    explicit UnlockMgr(API* api = nullptr, WsMgr* ws = nullptr, QObject* parent = nullptr);
    ~UnlockMgr() override;
    static UnlockMgr& shared();

    UnlockState state() const { return m_state; }
    int stateKind() const { return int(m_state.kind); }
    bool isUnlocked() const { return m_state.kind == UnlockState::Kind::unlocked; }
    const std::optional<QString>& appDataFileId() const { return m_appDataFileId; }
    QString appDataFileIdText() const { return m_appDataFileId.value_or(QString()); }
    bool hasKey() const { return !m_unlockKey.isEmpty(); }

    // Starts recovering or creating the key unless it is held or an ensure task is recorded.
    void startEnsure(const std::optional<QString>& safeId);
    // Whether the key is held once the recorded ensure task has finished.
    QCoro::Task<bool> waitForUnlock(CancelToken cancel = {});
    // A new attempt after a failure (the "Try Again" of the waiting views).
    void retryIfFailed();
    // Forgets the key and every piece of recovery state (logout, storage failure, local wipe).
    void clear();

    // Nonce (24 bytes) + secretbox under the unlock key; nothing without a key.
    std::optional<QByteArray> seal(const QByteArray& bytes) const;
    std::optional<QByteArray> openSealed(const QByteArray& sealed) const;

    // ---- the AppData record
    std::optional<FileKeyData> extractAppDataFileKey(const PlainMap& replyOrPush);
    QCoro::Task<FetchOutcome> fetchAppData(Check check);
    QCoro::Task<void> generateAndStoreKey(Check check);
    QCoro::Task<bool> storeUnlockKey(QByteArray key, Check check);
    static std::optional<qint64> parseVer(const PlainValue* value);
    void setAppDataFileId(const PlainValue* value);

    // ---- recovery steps (public for the tests of each step)
    QCoro::Task<bool> recoverOrCreate(Check check);
    QCoro::Task<std::optional<FileKeyData>> obtainAppDataFileKey(Check check);
    void handleFilekeyPush(const PlainMap& body, const QList<QByteArray>& raw);
    std::optional<qint64> appDataVer() const { return m_appDataVer; }
    bool filekeyRequestActive() const { return m_filekeyReqActive; }

    // Test seam for the sealed files' own tests: hold `key` as if it had been recovered.
    void adoptKeyForTests(const QByteArray& key);

Q_SIGNALS:
    void stateChanged();
    void appDataFileIdChanged();

private:
    struct EnsureTask {
        SharedResult<bool> result;
        CancelToken cancel;
    };

    API& api() const;
    int wsState() const;
    void setState(UnlockState s);
    void syncStateWithKey();
    Check ensureCheck(quint64 generation, std::optional<QString> safeId, bool useDevServer, QUuid sessionId,
                      std::optional<QString> appId, CancelToken cancel);
    QCoro::Task<void> runEnsure(EnsureTask task, quint64 generation, std::optional<QString> safeId, bool useDevServer);
    QCoro::Task<void> waitWhileWsConnecting(CancelToken cancel);
    QUuid beginFilekeyRequest(Check check);
    void endFilekeyRequest(const std::optional<QUuid>& owner);
    QCoro::Task<std::optional<PlainMap>> waitForFilekeyPush();
    QCoro::Task<std::optional<FileKeyData>> pollFilekeyOverHttp(int attempts, Check check, CancelToken cancel);
    std::optional<FileKeyData> fileKeyFromPush(const PlainMap& push);
    CancelToken currentCancel() const;

    API* m_api;
    WsMgr* m_ws;
    SecureBytes m_unlockKey;
    std::optional<FileKeyData> m_appFileKeyData;
    std::optional<qint64> m_appDataVer;
    std::optional<EnsureTask> m_ensureTask;
    quint64 m_ensureGeneration = 0;
    UnlockFailure m_failure = UnlockFailure::other;
    bool m_filekeyReqActive = false;
    std::optional<QUuid> m_filekeyReqOwner;
    Check m_filekeyReqGuard;
    std::optional<PlainMap> m_pendingFilekeyPush;
    std::optional<OneShot<PlainMap>> m_filekeyPushWaiter;
    std::optional<Clock::TimerId> m_filekeyTimeout;
    std::optional<QString> m_appDataFileId;
    UnlockState m_state;
};
