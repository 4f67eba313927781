#pragma once

// One end-to-end encrypted conversation with the paired phone over one Bluetooth pipe: salt
// exchange, a three-message handshake (hello, reply, finished) that proves both ends hold the
// pairing key and agrees fresh per-direction keys, then data records until either end closes.
// It never touches the radio and never reads a clock: the owner feeds received bytes, takes
// bytes to transmit, and passes the time (monotonic milliseconds) into every operation.

#include "NearbyProtocol/NearbyRecord.h"
#include "NearbyProtocol/NearbyValue.h"
#include "NearbyProtocol/SecretBytes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

enum class NearbyRole { ap, safe };  // ap: this Mac; safe: the phone

enum class NearbySessionState { awaitSalt, awaitHello, awaitReply, awaitFinished, established, closed };
QString nearbySessionStateRaw(NearbySessionState s);
std::optional<NearbySessionState> nearbySessionStateFromRaw(const QString& raw);

enum class NearbyCloseCode { nearbyDisabled, sessionEnd };
QString nearbyCloseCodeRaw(NearbyCloseCode c);
std::optional<NearbyCloseCode> nearbyCloseCodeFromRaw(const QString& raw);
const std::vector<NearbyCloseCode>& nearbyAllCloseCodes();
// The close record's body {"code": raw}; empty should encoding fail.
QByteArray nearbyCloseCodeBody(NearbyCloseCode c);
bool nearbyCloseCodeIsValid(const NearbyValue& v);

struct NearbyEndReason {
    enum class Kind { failure, closedLocally, closedByPeer, handshakeTimeout, idleTimeout, counterExhausted };
    Kind kind = Kind::failure;
    NearbyFailure failure = NearbyFailure::malformed;  // for failure
    NearbyCloseCode code = NearbyCloseCode::sessionEnd;  // for closedLocally / closedByPeer

    static NearbyEndReason failed(NearbyFailure f) { return {Kind::failure, f, NearbyCloseCode::sessionEnd}; }
    static NearbyEndReason closedLocally(NearbyCloseCode c) { return {Kind::closedLocally, NearbyFailure::malformed, c}; }
    static NearbyEndReason closedByPeer(NearbyCloseCode c) { return {Kind::closedByPeer, NearbyFailure::malformed, c}; }
    static NearbyEndReason of(Kind k) { return {k, NearbyFailure::malformed, NearbyCloseCode::sessionEnd}; }
    bool operator==(const NearbyEndReason& o) const;
};

struct NearbyEvent {
    enum class Kind { data, closed, established };
    Kind kind = Kind::established;
    QByteArray data;
    NearbyCloseCode code = NearbyCloseCode::sessionEnd;

    static NearbyEvent dataEvent(QByteArray b) { return {Kind::data, std::move(b), NearbyCloseCode::sessionEnd}; }
    static NearbyEvent closedEvent(NearbyCloseCode c) { return {Kind::closed, {}, c}; }
    static NearbyEvent establishedEvent() { return {Kind::established, {}, NearbyCloseCode::sessionEnd}; }
    bool operator==(const NearbyEvent& o) const;
};

struct NearbyEphemeral {
    SecretBytes salt;
    SecretBytes ephemeralSecretKey;
    SecretBytes nonce32;
    static NearbyEphemeral random();
};

// The manager's generation counter, shared by reference with every session; it rises each time
// Nearby mode is switched off.
struct NearbyGeneration {
    quint64 current = 0;
};

// One item of the outgoing queue: raw salt bytes, or a record sealed only when taken (so the
// counters follow transmission order). A record holds its own copy of its key.
struct NearbyPending {
    bool isSalt = false;
    QByteArray salt;
    SecretBytes key;
    NearbyRecordType type = NearbyRecordType::data;
    QByteArray body;
    int maxClass = 0;
    void wipe();
};

class NearbySession final {
public:
    using EventSink = std::function<void(const NearbyEvent&)>;

    static constexpr quint64 handshakeTimeoutMs = 10'000;
    static constexpr quint64 idleTimeoutMs = 120'000;

    // Nothing when libsodium does not start, an id is not 1-64 bytes of UTF-8, an ephemeral
    // value is not 32 bytes, or the pairing key cannot be computed.
    static std::shared_ptr<NearbySession> create(NearbyRole role, std::shared_ptr<NearbyGeneration> generation,
                                                 const QString& appId, const QString& safeId,
                                                 std::optional<QByteArray> bootId, std::optional<QByteArray> dataEpoch,
                                                 NearbyEphemeral ephemeral, const QByteArray& peerPublicKey,
                                                 const SecretBytes& ownSecretKey, quint64 nowMs);
    ~NearbySession();
    NearbySession(const NearbySession&) = delete;
    NearbySession& operator=(const NearbySession&) = delete;

    // Owner operations; each first runs the timers and the generation check.
    void receive(const QByteArray& bytes, quint64 nowMs);
    QList<QByteArray> takeOutgoing(quint64 nowMs);
    int sendData(const QByteArray& bytes, quint64 nowMs);  // 0 queued, 1 not established, 2 too large
    void close(quint64 nowMs);
    void terminate(const NearbyEndReason& reason, quint64 nowMs);
    void tick(quint64 nowMs);
    void closeTurnedOff();

    NearbyRole role() const { return m_role; }
    NearbySessionState state() const { return m_state; }
    const std::optional<NearbyEndReason>& endReason() const { return m_endReason; }
    bool generationAdvanced() const { return m_generationAdvanced; }
    const std::shared_ptr<NearbyGeneration>& generation() const { return m_generation; }
    quint64 generationAtCreation() const { return m_generationAtCreation; }
    int recordsSent() const { return m_recordsSent; }
    const std::optional<QByteArray>& peerBootId() const { return m_peerBootId; }
    const std::optional<QByteArray>& peerDataEpoch() const { return m_peerDataEpoch; }
    const std::optional<QString>& logSessionId() const { return m_logSessionId; }
    const QByteArray& appId() const { return m_appId; }
    const QByteArray& safeId() const { return m_safeId; }
    quint64 openedAtMs() const { return m_openedAtMs; }
    quint64 lastActivityMs() const { return m_lastActivityMs; }
    const QByteArray& transcriptHash() const { return m_th; }
    const QByteArray& sessionId() const { return m_sessionId; }
    std::size_t queuedItems() const { return m_queue.size(); }

    // Key material, for checks that keys were agreed and wiped.
    const SecretBytes& pairKey() const { return m_kPair; }
    const SecretBytes& dataTxKey() const { return m_dataTx; }
    const SecretBytes& dataRxKey() const { return m_dataRx; }
    bool holdsSecrets() const;

    void setEventSink(EventSink sink) { m_eventSink = std::move(sink); }
    void clearEventSink() { m_eventSink = nullptr; }
    QList<NearbyEvent> takePendingEvents();

private:
    NearbySession() = default;

    void preamble(quint64 nowMs);
    void processInput(quint64 nowMs);
    void onPeerSalt(const QByteArray& peerSalt);
    void onHello(quint8 type, const QByteArray& body);
    void onReply(quint8 type, const QByteArray& body);
    void onFinished(quint8 type, const QByteArray& body, quint64 nowMs);
    void onEstablishedRecord(quint8 type, const QByteArray& body);
    void deriveSessionKeys(const QByteArray& hello, const QByteArray& reply, SecretBytes a2sKey, SecretBytes s2aKey);
    SecretBytes handshakeKey(NearbyDirection direction) const;
    void queueRecord(const SecretBytes& key, NearbyRecordType type, const QByteArray& body, int maxClass);
    void emitEvent(const NearbyEvent& event);
    void finish(const NearbyEndReason& reason);
    void endAbruptly(const NearbyEndReason& reason);
    void discardQueue();
    void wipeSecrets();

    NearbyRole m_role = NearbyRole::ap;
    std::shared_ptr<NearbyGeneration> m_generation;
    quint64 m_generationAtCreation = 0;
    NearbySessionState m_state = NearbySessionState::awaitSalt;
    std::optional<NearbyEndReason> m_endReason;
    int m_recordsSent = 0;
    std::optional<QByteArray> m_peerBootId;
    std::optional<QByteArray> m_peerDataEpoch;
    std::optional<QString> m_logSessionId;
    QByteArray m_appId;
    QByteArray m_safeId;
    std::optional<QByteArray> m_bootId;
    std::optional<QByteArray> m_dataEpoch;
    quint64 m_openedAtMs = 0;
    quint64 m_lastActivityMs = 0;
    NearbyEphemeral m_ephemeral;
    SecretBytes m_kPair;
    QByteArray m_saltA;
    QByteArray m_saltS;
    SecretBytes m_hsTx, m_hsRx;
    SecretBytes m_dataTx, m_dataRx;
    QByteArray m_hello;
    QByteArray m_th;
    QByteArray m_sessionId;
    quint64 m_txIndex = 0;
    quint64 m_rxIndex = 0;
    NearbyStreamReader m_reader;
    std::deque<NearbyPending> m_queue;
    QList<NearbyEvent> m_pendingEvents;
    EventSink m_eventSink;
    bool m_generationAdvanced = false;
};
