#pragma once

// What the server client needs of its neighbours, as small interfaces. The device keys default
// to CryptoMgr::shared(); the Nearby manager, the WebSocket manager with its reachability
// poller, and the light decryption of list rows register themselves at start-up, and until then
// the defaults do nothing harmful (without the light decryption, list metadata is withheld).
// Tests install fakes.
// The session fields, the logout and the banners come through Core/AppServices.h.

#include "NearbyProtocol/NearbyRequestTable.h"
#include "Packages/Tervin/PlainValue.h"
#include "Platform/Clock.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

using PlainRows = std::vector<PlainMap>;

// The device keys and connection identity.
class NetDeviceKeys {
public:
    virtual ~NetDeviceKeys() = default;
    virtual QString idType() const = 0;                  // "tmp", "app" or "safe"
    virtual std::optional<QString> numericId() const = 0;
    virtual std::optional<QByteArray> signPk() const = 0;
    virtual std::optional<QByteArray> encPk() const = 0;
    // The device encryption secret key; the caller wipes its copy after use.
    virtual std::optional<QByteArray> encSk() const = 0;
    // The sealed envelope of one action, or nothing after the sealing step's own banner.
    virtual std::optional<QByteArray> sealKps(const QString& token, const QString& action, const PlainMap& body,
                                              const std::optional<PlainArray>& raw) = 0;
    virtual bool verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& signPk) = 0;
    // Stores a temporary id issued by the handshake (only while the identity type is "tmp").
    virtual void setTmpConnId(const QString& id) = 0;
    // Clears the temporary id when `token` is "tmp." + the current id; true when it did.
    virtual bool clearTmpIdIfMatches(const QString& token) = 0;
    // The name sealed with the Account Key, or nothing without one.
    virtual std::optional<QByteArray> encNameWithAK(const QString& name) = 0;
    virtual bool hasAccountKey() const = 0;
};

// The Nearby manager, as the request road and the success bookkeeping use it.
class NetNearby {
public:
    struct SendResult {
        enum class Kind { notTaken, packingFailure, pending };
        Kind kind = Kind::notTaken;
        quint64 handle = 0;
        qint64 generation = 0;
    };
    virtual ~NetNearby() = default;
    virtual SendResult trySend(const QString& action, bool httpOffline, bool firstAttempt, const PlainMap& params,
                               const std::optional<PlainArray>& raw) = 0;
    // Cancelling `cancel` ends the wait with `cancelled`.
    virtual QCoro::Task<NearbyRequestResult> awaitResult(quint64 handle, CancelToken cancel) = 0;
    virtual qint64 currentGeneration() const = 0;
    virtual bool streakTripped() const = 0;
    // failureStreak 0 and streakTripped false.
    virtual void resetFailureStreak() = 0;
    virtual void noteServerFailure() = 0;
    virtual void refresh() = 0;
};

// The WebSocket manager and its reachability poller.
class NetConnection {
public:
    virtual ~NetConnection() = default;
    virtual bool isHttpOffline() const = 0;
    virtual void reconnectIfServerBack() = 0;
    // A request went unanswered for its whole time-out: the server counts as unreachable until
    // the next good reply.
    virtual void noteServerUnanswered() {}
    virtual void scheduleCredentialReconnect(qint64 delayMs) = 0;
    virtual QCoro::Task<void> ensureAccountKey() = 0;
};

// Light decryption of list rows under the trust view of record metadata.
class NetLightEnc {
public:
    virtual ~NetLightEnc() = default;
    // One row back per input row, in order, each with "_md_trust"; committed is false only when
    // the trust changes found could not be stored.
    virtual std::pair<PlainRows, bool> decryptList(const PlainRows& rows, int sourceKind) = 0;
    // The same for rows the caller is done with: an implementation may decrypt them in place
    // instead of copying a whole list first.
    virtual std::pair<PlainRows, bool> decryptOwnedList(PlainRows&& rows, int sourceKind)
    {
        return decryptList(rows, sourceKind);
    }
    virtual PlainMap decryptRecord(const PlainMap& row, const QString& fileId) = 0;
};

namespace NetServices {
// Installing nullptr restores the default. The caller keeps ownership.
void setDeviceKeys(NetDeviceKeys* keys);
void setNearby(NetNearby* nearby);
void setConnection(NetConnection* connection);
void setLightEnc(NetLightEnc* lightEnc);
void resetAll();

NetDeviceKeys& deviceKeys();
NetNearby& nearby();
NetConnection& connection();
NetLightEnc& lightEnc();
}  // namespace NetServices
