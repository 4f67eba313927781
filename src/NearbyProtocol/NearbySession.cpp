/*
 * Runs one encrypted session between two roles as a state machine with no socket or timer of its
 * own: the owner passes in received bytes and the time, and fetches bytes to send with
 * takeOutgoing. Plain salts give the handshake keys, hello and reply give the data keys, and
 * finished records confirm the transcript hash before data may flow. Outgoing records wait
 * unsealed in m_queue together with their key and get their counter when fetched. Ending a session
 * therefore keeps its secrets until the queue is empty, unless the queue is dropped.
 */
#include "NearbyProtocol/NearbySession.h"

#include "NearbyProtocol/NearbyPrimitives.h"

#include <sodium.h>

#include <limits>

namespace {

// Reaching this value ends the session, so a counter can't wrap to 0 and repeat a nonce under the
// same key.
constexpr quint64 kCounterLimit = std::numeric_limits<quint64>::max();
// Equals the smallest padding class, the only one that handshake records may use.
constexpr int kHandshakeBodyLimit = 240;

const NearbyRules& helloRules()
{
    static const NearbyRules rules = {{"v", [](const NearbyValue& v) { return v == NearbyValue::uint(1); }},
                                      {"app_id", nearbyIdIsValid},
                                      {"safe_id", nearbyIdIsValid},
                                      {"eA_pk", nearbyBinOfLength(32)},
                                      {"nA", nearbyBinOfLength(32)}};
    return rules;
}

const NearbyRules& replyRules()
{
    static const NearbyRules rules = {{"v", [](const NearbyValue& v) { return v == NearbyValue::uint(1); }},
                                      {"eS_pk", nearbyBinOfLength(32)},
                                      {"nS", nearbyBinOfLength(32)},
                                      {"boot_id", nearbyBinOfLength(16)},
                                      {"data_epoch", nearbyBinOfLength(16)}};
    return rules;
}

const NearbyRules& closeRules()
{
    static const NearbyRules rules = {{"code", nearbyCloseCodeIsValid}};
    return rules;
}

}  // namespace

QString nearbySessionStateRaw(NearbySessionState s)
{
    switch (s) {
    case NearbySessionState::awaitSalt: return QStringLiteral("await_salt");
    case NearbySessionState::awaitHello: return QStringLiteral("await_hello");
    case NearbySessionState::awaitReply: return QStringLiteral("await_reply");
    case NearbySessionState::awaitFinished: return QStringLiteral("await_finished");
    case NearbySessionState::established: return QStringLiteral("established");
    case NearbySessionState::closed: return QStringLiteral("closed");
    }
    return {};
}

std::optional<NearbySessionState> nearbySessionStateFromRaw(const QString& raw)
{
    // Needs the enumerators to run from 0 without gaps and closed to be the last one.
    for (int i = 0; i <= int(NearbySessionState::closed); ++i)
        if (nearbySessionStateRaw(NearbySessionState(i)) == raw)
            return NearbySessionState(i);
    return std::nullopt;
}

QString nearbyCloseCodeRaw(NearbyCloseCode c)
{
    return c == NearbyCloseCode::nearbyDisabled ? QStringLiteral("nearby_disabled") : QStringLiteral("session_end");
}

std::optional<NearbyCloseCode> nearbyCloseCodeFromRaw(const QString& raw)
{
    // Searches the list of all codes, so a new code must be added there and be given its own text
    // in nearbyCloseCodeRaw, where anything but nearbyDisabled becomes session_end.
    for (NearbyCloseCode c : nearbyAllCloseCodes())
        if (nearbyCloseCodeRaw(c) == raw)
            return c;
    return std::nullopt;
}

const std::vector<NearbyCloseCode>& nearbyAllCloseCodes()
{
    static const std::vector<NearbyCloseCode> all = {NearbyCloseCode::nearbyDisabled, NearbyCloseCode::sessionEnd};
    return all;
}

QByteArray nearbyCloseCodeBody(NearbyCloseCode c)
{
    try {
        return NearbyValue::mapOf({{QStringLiteral("code"), NearbyValue::str(nearbyCloseCodeRaw(c))}}).encode();
    } catch (const NearbyError&) {
        return {};
    }
}

bool nearbyCloseCodeIsValid(const NearbyValue& v)
{
    // fromUtf8 replaces invalid bytes instead of failing, so the raw bytes are checked as well.
    return v.isStr() && nearbyCloseCodeFromRaw(QString::fromUtf8(v.bytes())).has_value() &&
           nearbyIsUtf8(v.bytes());
}

bool NearbyEndReason::operator==(const NearbyEndReason& o) const
{
    if (kind != o.kind)
        return false;
    if (kind == Kind::failure)
        return failure == o.failure;
    if (kind == Kind::closedLocally || kind == Kind::closedByPeer)
        return code == o.code;
    return true;
}

bool NearbyEvent::operator==(const NearbyEvent& o) const
{
    if (kind != o.kind)
        return false;
    if (kind == Kind::data)
        return data == o.data;
    if (kind == Kind::closed)
        return code == o.code;
    return true;
}

NearbyEphemeral NearbyEphemeral::random()
{
    NearbyEphemeral e{SecretBytes(32), SecretBytes(32), SecretBytes(32)};
    if (sodium_init() < 0) {
        // An unusable generator yields empty values, which session creation refuses.
        return NearbyEphemeral{};
    }
    randombytes_buf(e.salt.data(), 32);
    randombytes_buf(e.ephemeralSecretKey.data(), 32);
    randombytes_buf(e.nonce32.data(), 32);
    return e;
}

// Clears the key and the plaintext body. The salt is left alone, as it goes over the wire
// unencrypted.
void NearbyPending::wipe()
{
    key.wipe();
    wipeByteArray(body);
}

// Returns null on a failed library start, a missing generation, an invalid id, a random value that
// isn't 32 bytes or a pair key that can't be made. The boot id and data epoch are optional because
// only the role that answers a hello sends them.
std::shared_ptr<NearbySession> NearbySession::create(NearbyRole role, std::shared_ptr<NearbyGeneration> generation,
                                                     const QString& appId, const QString& safeId,
                                                     std::optional<QByteArray> bootId,
                                                     std::optional<QByteArray> dataEpoch, NearbyEphemeral ephemeral,
                                                     const QByteArray& peerPublicKey, const SecretBytes& ownSecretKey,
                                                     quint64 nowMs)
{
    if (sodium_init() < 0 || !generation)
        return nullptr;
    const auto app = nearbyIdBytes(appId), safe = nearbyIdBytes(safeId);
    if (!app || !safe)
        return nullptr;
    if (ephemeral.salt.size() != 32 || ephemeral.ephemeralSecretKey.size() != 32 || ephemeral.nonce32.size() != 32)
        return nullptr;
    SecretBytes kPair;
    try {
        kPair = nearbyPairKey(peerPublicKey, ownSecretKey);
    } catch (const NearbyError&) {
        return nullptr;
    }
    std::shared_ptr<NearbySession> s(new NearbySession());
    s->m_role = role;
    s->m_generation = std::move(generation);
    // Remembers the generation the session belongs to; preamble closes the session once the shared
    // value differs.
    s->m_generationAtCreation = s->m_generation->current;
    s->m_appId = *app;
    s->m_safeId = *safe;
    s->m_bootId = std::move(bootId);
    s->m_dataEpoch = std::move(dataEpoch);
    s->m_openedAtMs = s->m_lastActivityMs = nowMs;
    s->m_kPair = std::move(kPair);
    // The salt is queued first because the peer needs it before it can open a record. It must be
    // copied out before ephemeral is moved below.
    NearbyPending salt;
    salt.isSalt = true;
    salt.salt = ephemeral.salt.toByteArray();
    s->m_queue.push_back(std::move(salt));
    s->m_ephemeral = std::move(ephemeral);
    return s;
}

NearbySession::~NearbySession()
{
    discardQueue();
    wipeSecrets();
}

// Looks at the session's own keys only, not at those held by queued records.
bool NearbySession::holdsSecrets() const
{
    return !m_kPair.isEmpty() || !m_hsTx.isEmpty() || !m_hsRx.isEmpty() || !m_dataTx.isEmpty() ||
           !m_dataRx.isEmpty() || !m_ephemeral.ephemeralSecretKey.isEmpty();
}

QList<NearbyEvent> NearbySession::takePendingEvents()
{
    QList<NearbyEvent> out;
    out.swap(m_pendingEvents);
    return out;
}

// Timeouts come before the generation check. When both apply, the timeout remains the end reason,
// because closeTurnedOff then finds a closed session with an empty queue.
void NearbySession::preamble(quint64 nowMs)
{
    tick(nowMs);
    if (m_generation->current != m_generationAtCreation)
        closeTurnedOff();
}

void NearbySession::receive(const QByteArray& bytes, quint64 nowMs)
{
    preamble(nowMs);
    qsizetype pos = 0;
    while (m_state != NearbySessionState::closed && pos < bytes.size()) {
        // Takes no more than the current step needs. Of the first 100 bytes, 32 go to the salt, 24
        // to the sealed header and 44 to a class 0 body, which still lacks 212.
        const qsizetype n = std::min<qsizetype>(bytes.size() - pos, m_reader.wanted());
        // Without this a reader that wants nothing more would keep the loop turning without
        // progress.
        if (n < 1)
            break;
        m_reader.buffer.append(bytes.constData() + pos, n);
        pos += n;
        std::optional<NearbyFailure> failure;
        try {
            processInput(nowMs);
        } catch (const NearbyError& e) {
            failure = e.failure();
        } catch (...) {
            // Anything else can only come from the event sink.
            failure = NearbyFailure::malformed;
        }
        // Failures end the session and don't reach the caller. If the session was closed before
        // the throw, its first end reason stays.
        if (failure && m_state != NearbySessionState::closed)
            endAbruptly(NearbyEndReason::failed(*failure));
    }
}

// Handles all that the buffer allows and returns when bytes are missing. Errors leave as
// exceptions, which receive turns into an end reason.
void NearbySession::processInput(quint64 nowMs)
{
    for (;;) {
        if (m_state == NearbySessionState::closed)
            return;
        if (m_state == NearbySessionState::awaitSalt) {
            if (m_reader.saltTaken || m_reader.buffer.size() < 32)
                return;
            const QByteArray peerSalt = m_reader.buffer.left(32);
            m_reader.buffer.remove(0, 32);
            m_reader.saltTaken = true;
            onPeerSalt(peerSalt);
            continue;
        }
        // Checked before opening, so the limit itself is not used as a record number.
        if (m_rxIndex == kCounterLimit) {
            endAbruptly(NearbyEndReason::of(NearbyEndReason::Kind::counterExhausted));
            return;
        }
        // The first record in each direction, hello or reply, uses the handshake key and later
        // ones the data key. The index runs on across the change, so finished is record 1.
        const SecretBytes& key = m_rxIndex == 0 ? m_hsRx : m_dataRx;
        if (m_rxIndex != 0 && m_dataRx.isEmpty())
            nearbyThrow(NearbyFailure::recordAuth);
        // Until the session is established only class 0 is accepted, so a handshake record can't
        // make the reader wait for more than 280 bytes.
        const int maxClass = m_state == NearbySessionState::established ? 3 : 0;
        const auto record = m_reader.openNext(key, m_rxIndex, maxClass);
        if (!record)
            return;
        // Only a record that opened advances the index and renews the activity time. Part of a
        // record doesn't hold off the idle timeout.
        ++m_rxIndex;
        m_lastActivityMs = nowMs;
        switch (m_state) {
        case NearbySessionState::awaitHello: onHello(record->type, record->body); break;
        case NearbySessionState::awaitReply: onReply(record->type, record->body); break;
        case NearbySessionState::awaitFinished: onFinished(record->type, record->body, nowMs); break;
        case NearbySessionState::established: onEstablishedRecord(record->type, record->body); break;
        default: return;
        }
    }
}

// The salts are hashed in the order A, S whatever the own role is, so both ends get the same key.
// The direction number makes the two keys of a session differ.
SecretBytes NearbySession::handshakeKey(NearbyDirection direction) const
{
    const QByteArray input = nearbyLabelledEncoding(
        QStringLiteral("mv-nb-hs-v2"), {NearbyValue::uint(quint8(direction)), NearbyValue::bin(m_saltA),
                                        NearbyValue::bin(m_saltS), NearbyValue::str(m_appId), NearbyValue::str(m_safeId)});
    return nearbyBlake2b(input, 32, &m_kPair);
}

void NearbySession::onPeerSalt(const QByteArray& peerSalt)
{
    const QByteArray own = m_ephemeral.salt.toByteArray();
    // The ap role sends hello as soon as it has the peer's salt, while the other role returns
    // early and waits for that hello.
    if (m_role == NearbyRole::ap) {
        m_saltA = own;
        m_saltS = peerSalt;
        m_hsTx = handshakeKey(NearbyDirection::a2s);
        m_hsRx = handshakeKey(NearbyDirection::s2a);
    } else {
        m_saltA = peerSalt;
        m_saltS = own;
        m_hsTx = handshakeKey(NearbyDirection::s2a);
        m_hsRx = handshakeKey(NearbyDirection::a2s);
        m_state = NearbySessionState::awaitHello;
        return;
    }
    const auto eA = nearbyX25519PublicKey(m_ephemeral.ephemeralSecretKey);
    if (!eA)
        nearbyThrow(NearbyFailure::kxFailed);
    const NearbyValue hello = NearbyValue::mapOf({{"v", NearbyValue::uint(1)},
                                                  {"app_id", NearbyValue::str(m_appId)},
                                                  {"safe_id", NearbyValue::str(m_safeId)},
                                                  {"eA_pk", NearbyValue::bin(*eA)},
                                                  {"nA", NearbyValue::bin(m_ephemeral.nonce32.toByteArray())}});
    // The exact encoded bytes are kept, because deriveSessionKeys hashes them and both ends must
    // hash the same ones.
    m_hello = hello.encode();
    // Caught here, an oversized hello ends as oversize. Left to takeOutgoing, it would end as
    // counterExhausted like any sealing error.
    if (m_hello.size() > kHandshakeBodyLimit)
        nearbyThrow(NearbyFailure::oversize);
    queueRecord(m_hsTx, NearbyRecordType::hello, m_hello, 0);
    m_state = NearbySessionState::awaitReply;
}

void NearbySession::onHello(quint8 type, const QByteArray& body)
{
    if (type != quint8(NearbyRecordType::hello))
        nearbyThrow(NearbyFailure::unexpectedType);
    const auto d = nearbyCheckMap(NearbyValue::decode(body), helloRules(), true);
    // The peer must name the same two ids this session was created with, or the handshake stops
    // before any key exchange.
    if (d.value(QStringLiteral("app_id")).bytes() != m_appId || d.value(QStringLiteral("safe_id")).bytes() != m_safeId)
        nearbyThrow(NearbyFailure::wrongIdentity);
    const auto ownPk = nearbyX25519PublicKey(m_ephemeral.ephemeralSecretKey);
    if (!ownPk)
        nearbyThrow(NearbyFailure::kxFailed);
    // Must run before deriveSessionKeys, which wipes the ephemeral secret key. The first key of
    // the pair serves a2s, the second s2a.
    auto keys = nearbyKxServerKeys(*ownPk, m_ephemeral.ephemeralSecretKey, d.value(QStringLiteral("eA_pk")).bytes());
    if (!keys)
        nearbyThrow(NearbyFailure::kxFailed);
    const NearbyValue reply = NearbyValue::mapOf({{"v", NearbyValue::uint(1)},
                                                  {"eS_pk", NearbyValue::bin(*ownPk)},
                                                  {"nS", NearbyValue::bin(m_ephemeral.nonce32.toByteArray())},
                                                  {"boot_id", NearbyValue::bin(m_bootId.value_or(QByteArray()))},
                                                  {"data_epoch", NearbyValue::bin(m_dataEpoch.value_or(QByteArray()))}});
    // Encoded before the keys are derived, because the transcript hash covers these bytes.
    const QByteArray replyBytes = reply.encode();
    m_hello = body;
    deriveSessionKeys(m_hello, replyBytes, std::move(keys->first), std::move(keys->second));
    if (replyBytes.size() > kHandshakeBodyLimit)
        nearbyThrow(NearbyFailure::oversize);
    // The reply still goes out under the handshake key. It must be queued before the wipes, since
    // queueRecord takes the key from m_hsTx.
    queueRecord(m_hsTx, NearbyRecordType::reply, replyBytes, 0);
    m_hsTx.wipe();
    m_hsRx.wipe();
    m_state = NearbySessionState::awaitFinished;
}

void NearbySession::onReply(quint8 type, const QByteArray& body)
{
    if (type != quint8(NearbyRecordType::reply))
        nearbyThrow(NearbyFailure::unexpectedType);
    const auto d = nearbyCheckMap(NearbyValue::decode(body), replyRules(), true);
    const auto ownPk = nearbyX25519PublicKey(m_ephemeral.ephemeralSecretKey);
    if (!ownPk)
        nearbyThrow(NearbyFailure::kxFailed);
    auto keys = nearbyKxClientKeys(*ownPk, m_ephemeral.ephemeralSecretKey, d.value(QStringLiteral("eS_pk")).bytes());
    if (!keys)
        nearbyThrow(NearbyFailure::kxFailed);
    m_peerBootId = d.value(QStringLiteral("boot_id")).bytes();
    m_peerDataEpoch = d.value(QStringLiteral("data_epoch")).bytes();
    // Client: rx protects s2a, tx protects a2s.
    deriveSessionKeys(m_hello, body, std::move(keys->second), std::move(keys->first));
    m_hsTx.wipe();
    m_hsRx.wipe();
    // This is the first record under the new data key. Its body is the transcript hash, so the
    // peer can check that both ends saw the same handshake.
    queueRecord(m_dataTx, NearbyRecordType::finished, m_th, 0);
    m_state = NearbySessionState::awaitFinished;
}

// The transcript hash covers salts, ids, hello and reply. A mix value is hashed from it under the
// pair key, and each data key is hashed from direction, transcript and mix under that direction's
// exchange key. So each data key depends on both the ephemeral exchange and the pair key.
void NearbySession::deriveSessionKeys(const QByteArray& hello, const QByteArray& reply, SecretBytes a2sKey,
                                      SecretBytes s2aKey)
{
    m_th = nearbyBlake2b(nearbyLabelledEncoding(QStringLiteral("mv-nb-th-v2"),
                                                {NearbyValue::bin(m_saltA), NearbyValue::bin(m_saltS),
                                                 NearbyValue::str(m_appId), NearbyValue::str(m_safeId),
                                                 NearbyValue::bin(hello), NearbyValue::bin(reply)}),
                         32)
               .toByteArray();
    // Needs m_kPair, so it must stay ahead of the wipe at the end of this method.
    SecretBytes mix = nearbyBlake2b(nearbyLabelledEncoding(QStringLiteral("mv-nb-mix-v2"), {NearbyValue::bin(m_th)}),
                                    32, &m_kPair);
    QByteArray mixBytes = mix.toByteArray();
    SecretBytes a2s = nearbyBlake2b(
        nearbyLabelledEncoding(QStringLiteral("mv-nb-data-v2"),
                               {NearbyValue::uint(1), NearbyValue::bin(m_th), NearbyValue::bin(mixBytes)}),
        32, &a2sKey);
    SecretBytes s2a = nearbyBlake2b(
        nearbyLabelledEncoding(QStringLiteral("mv-nb-data-v2"),
                               {NearbyValue::uint(2), NearbyValue::bin(m_th), NearbyValue::bin(mixBytes)}),
        32, &s2aKey);
    wipeByteArray(mixBytes);
    m_sessionId =
        nearbyBlake2b(nearbyLabelledEncoding(QStringLiteral("mv-nb-sid-v2"), {NearbyValue::bin(m_th)}), 16).toByteArray();
    // The same two keys swap places by role, so what one end sends with the other receives with.
    if (m_role == NearbyRole::ap) {
        m_dataTx = std::move(a2s);
        m_dataRx = std::move(s2a);
    } else {
        m_dataTx = std::move(s2a);
        m_dataRx = std::move(a2s);
    }
    m_logSessionId = nearbyHex(m_sessionId).left(8);
    // The inputs are no longer needed once the data keys exist. Without the pair key and the
    // ephemeral secret, the session can't derive them again.
    a2sKey.wipe();
    s2aKey.wipe();
    mix.wipe();
    m_ephemeral.ephemeralSecretKey.wipe();
    m_kPair.wipe();
}

void NearbySession::onFinished(quint8 type, const QByteArray& body, quint64 nowMs)
{
    if (type != quint8(NearbyRecordType::finished))
        nearbyThrow(NearbyFailure::unexpectedType);
    // The lengths are compared first because sodium_memcmp reads m_th.size() bytes from both
    // sides. It takes the same time wherever the bytes differ.
    if (body.size() != m_th.size() || m_th.isEmpty() ||
        sodium_memcmp(body.constData(), m_th.constData(), std::size_t(m_th.size())) != 0)
        nearbyThrow(NearbyFailure::confirmInvalid);
    // The ap role already sent its finished record in onReply; the other role answers only after
    // the check above. Queued before the event, it also precedes data that the event sink may send
    // at once.
    if (m_role == NearbyRole::safe)
        queueRecord(m_dataTx, NearbyRecordType::finished, m_th, 0);
    m_state = NearbySessionState::established;
    m_lastActivityMs = nowMs;
    emitEvent(NearbyEvent::establishedEvent());
}

void NearbySession::onEstablishedRecord(quint8 type, const QByteArray& body)
{
    switch (NearbyRecordType(type)) {
    case NearbyRecordType::data: emitEvent(NearbyEvent::dataEvent(body)); return;
    case NearbyRecordType::close: {
        const auto d = nearbyCheckMap(NearbyValue::decode(body), closeRules(), false);
        // The dereference relies on closeRules, which has already refused any unknown code.
        const NearbyCloseCode code = *nearbyCloseCodeFromRaw(QString::fromUtf8(d.value(QStringLiteral("code")).bytes()));
        emitEvent(NearbyEvent::closedEvent(code));
        // The sink may have closed the session during the event; then that end reason stands.
        // endAbruptly isn't used here, as it would clear the closed event from m_pendingEvents.
        if (m_state != NearbySessionState::closed) {
            discardQueue();
            finish(NearbyEndReason::closedByPeer(code));
        }
        return;
    }
    default: nearbyThrow(NearbyFailure::unexpectedType);
    }
}

// With a sink set, the event is delivered during the call that caused it. Otherwise it waits for
// takePendingEvents.
void NearbySession::emitEvent(const NearbyEvent& event)
{
    if (m_eventSink)
        m_eventSink(event);
    else
        m_pendingEvents.append(event);
}

// Stores the record with the key it is to be sealed under, as the session may have moved on to
// other keys by the time it is fetched.
void NearbySession::queueRecord(const SecretBytes& key, NearbyRecordType type, const QByteArray& body, int maxClass)
{
    NearbyPending item;
    item.key = key;
    item.type = type;
    item.body = body;
    item.maxClass = maxClass;
    m_queue.push_back(std::move(item));
}

// Empties the queue in order, sealing each record with the next counter, and returns one entry for
// each salt or record. Running the timeout check first means that an expired session drops its
// queue instead of sending it.
QList<QByteArray> NearbySession::takeOutgoing(quint64 nowMs)
{
    preamble(nowMs);
    QList<QByteArray> out;
    bool sealedAny = false;
    while (!m_queue.empty()) {
        NearbyPending item = std::move(m_queue.front());
        m_queue.pop_front();
        // The salt goes out raw and uses no counter, so the first record after it has number 0.
        if (item.isSalt) {
            out.append(item.salt);
            continue;
        }
        std::optional<QByteArray> wire;
        if (m_txIndex != kCounterLimit) {
            try {
                NearbySealedRecord sealed = nearbySealRecord(item.key, m_txIndex, item.type, item.body, item.maxClass);
                wire = sealed.wire();
                wipeByteArray(sealed.header);
                wipeByteArray(sealed.paddedBody);
            } catch (const NearbyError&) {
            }
        }
        item.wipe();
        // Reached at the counter limit and on any sealing error. What was sealed before is still
        // returned, the rest is dropped, and a session that was already closed keeps its earlier
        // end reason.
        if (!wire) {
            discardQueue();
            if (m_state != NearbySessionState::closed) {
                m_pendingEvents.clear();
                finish(NearbyEndReason::of(NearbyEndReason::Kind::counterExhausted));
            }
            wipeSecrets();
            return out;
        }
        ++m_txIndex;
        ++m_recordsSent;
        sealedAny = true;
        out.append(*wire);
    }
    // Fetching nothing, or just the salt, doesn't count as activity.
    if (sealedAny)
        m_lastActivityMs = nowMs;
    // finish leaves the secrets in place while records wait; now that the queue is empty they can
    // go.
    if (m_state == NearbySessionState::closed)
        wipeSecrets();
    return out;
}

// Returns 0 when queued, 1 when the session isn't established and 2 when the body exceeds 16,368
// bytes. Nothing is sent until takeOutgoing is called.
int NearbySession::sendData(const QByteArray& bytes, quint64 nowMs)
{
    preamble(nowMs);
    if (m_state != NearbySessionState::established)
        return 1;
    if (bytes.size() > nearbyMaxRecordBody)
        return 2;
    queueRecord(m_dataTx, NearbyRecordType::data, bytes, 3);
    return 0;
}

void NearbySession::close(quint64 nowMs)
{
    preamble(nowMs);
    if (m_state == NearbySessionState::closed)
        return;
    // An established session queues its close record behind data already waiting, so that data
    // still goes out first. Before that point the queue is just dropped.
    if (m_state == NearbySessionState::established) {
        const QByteArray body = nearbyCloseCodeBody(NearbyCloseCode::sessionEnd);
        if (body.size() <= nearbyMaxRecordBody)
            queueRecord(m_dataTx, NearbyRecordType::close, body, 3);
    } else {
        discardQueue();
    }
    finish(NearbyEndReason::closedLocally(NearbyCloseCode::sessionEnd));
}

// Ends the session without a close record for the peer; unsent records and untaken events are
// lost. A closed session keeps its reason.
void NearbySession::terminate(const NearbyEndReason& reason, quint64 nowMs)
{
    preamble(nowMs);
    if (m_state != NearbySessionState::closed)
        endAbruptly(reason);
}

void NearbySession::tick(quint64 nowMs)
{
    if (m_state == NearbySessionState::closed)
        return;
    // The idle limit counts from the last activity, the handshake limit from the opening, so
    // handshake progress doesn't extend it. Comparing the times first keeps the unsigned
    // subtraction from wrapping when the clock goes back.
    if (m_state == NearbySessionState::established) {
        if (nowMs >= m_lastActivityMs && nowMs - m_lastActivityMs >= idleTimeoutMs)
            endAbruptly(NearbyEndReason::of(NearbyEndReason::Kind::idleTimeout));
    } else if (nowMs >= m_openedAtMs && nowMs - m_openedAtMs >= handshakeTimeoutMs) {
        endAbruptly(NearbyEndReason::of(NearbyEndReason::Kind::handshakeTimeout));
    }
}

void NearbySession::closeTurnedOff()
{
    // Taking over the new value makes this run once for each change that preamble sees.
    m_generationAtCreation = m_generation->current;
    m_generationAdvanced = true;
    m_pendingEvents.clear();
    const NearbyPending* lastClose = nullptr;
    for (const auto& item : m_queue)
        if (!item.isSalt && item.type == NearbyRecordType::close)
            lastClose = &item;
    // A session closed locally whose close record is still queued also comes here, so the peer is
    // told nearby_disabled instead of session_end.
    if (m_state == NearbySessionState::established || lastClose) {
        // Must be taken before the loop, which wipes the item lastClose points to.
        SecretBytes key = lastClose ? lastClose->key : m_dataTx;
        std::deque<NearbyPending> kept;
        // Drops data and close records but keeps the salt and handshake records in order, so the
        // peer can finish the handshake before it reads the close. A queue of finished, data, data
        // becomes finished, close. Counters are given at sealing, so the dropped records leave no
        // gap.
        for (auto& item : m_queue) {
            if (!item.isSalt && (item.type == NearbyRecordType::data || item.type == NearbyRecordType::close))
                item.wipe();
            else
                kept.push_back(std::move(item));
        }
        m_queue = std::move(kept);
        const QByteArray body = nearbyCloseCodeBody(NearbyCloseCode::nearbyDisabled);
        if (body.size() <= nearbyMaxRecordBody)
            queueRecord(key, NearbyRecordType::close, body, 3);
        finish(NearbyEndReason::closedLocally(NearbyCloseCode::nearbyDisabled));
    } else if (m_state != NearbySessionState::closed) {
        discardQueue();
        finish(NearbyEndReason::closedLocally(NearbyCloseCode::nearbyDisabled));
    }
}

// The queue must be emptied before finish, which wipes the secrets only when no record is waiting.
void NearbySession::endAbruptly(const NearbyEndReason& reason)
{
    discardQueue();
    m_pendingEvents.clear();
    finish(reason);
}

// The one place that enters the closed state. While records wait, the secrets stay until
// takeOutgoing has sealed them or the session is destroyed.
void NearbySession::finish(const NearbyEndReason& reason)
{
    m_state = NearbySessionState::closed;
    m_endReason = reason;
    m_reader.reset();
    if (m_queue.empty())
        wipeSecrets();
}

void NearbySession::discardQueue()
{
    // Each item holds a key and plaintext of its own, which clearing the list alone would not
    // overwrite.
    for (auto& item : m_queue)
        item.wipe();
    m_queue.clear();
}

// Has to cover the same fields as holdsSecrets. It may run more than once, for instance at the end
// of a session and again in the destructor.
void NearbySession::wipeSecrets()
{
    m_kPair.wipe();
    m_hsTx.wipe();
    m_hsRx.wipe();
    m_dataTx.wipe();
    m_dataRx.wipe();
    m_ephemeral.ephemeralSecretKey.wipe();
}
