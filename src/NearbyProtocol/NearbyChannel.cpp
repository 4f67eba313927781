/*
 * Runs one session on behalf of the application layer. The session reports back through an event
 * sink: data is reassembled and decoded, replies go to the request table, and other messages are
 * queued for takeEvents. Outgoing messages are checked, split into chunks and handed to the
 * session. Once the session has ended, applyEndStrength settles the open requests and clears what
 * is left over.
 */
#include "NearbyProtocol/NearbyChannel.h"

#include <sodium.h>

bool NearbyChannelEvent::operator==(const NearbyChannelEvent& o) const
{
    if (kind != o.kind)
        return false;
    if (kind == Kind::message)
        return message == o.message && inner == o.inner;
    if (kind == Kind::closed)
        return code == o.code;
    return true;
}

NearbyChannel::NearbyChannel(std::shared_ptr<NearbySession> session, quint64 requestIdleTimeoutMs)
    : m_session(std::move(session)),
      m_rxDirection(m_session->role() == NearbyRole::ap ? NearbyDirection::s2a : NearbyDirection::a2s),
      m_txDirection(m_session->role() == NearbyRole::ap ? NearbyDirection::a2s : NearbyDirection::s2a),
      m_requests(requestIdleTimeoutMs)
{
    // The sink captures this, and the session is shared and may outlive the channel, which is why
    // the destructor clears it.
    m_session->setEventSink([this](const NearbyEvent& e) { onSessionEvent(e); });
}

NearbyChannel::~NearbyChannel() { m_session->clearEventSink(); }

QList<NearbyChannelEvent> NearbyChannel::takeEvents()
{
    QList<NearbyChannelEvent> out;
    out.swap(m_pending);
    return out;
}

void NearbyChannel::step(quint64 nowMs, const std::optional<QByteArray>& received)
{
    // Set first, because session events carry no time and receive() takes it from this field.
    m_currentNowMs = nowMs;
    m_session->tick(nowMs);
    if (m_session->generation()->current != m_session->generationAtCreation())
        m_session->closeTurnedOff();
    // Expiry runs before the new bytes are handed over, so data arriving in this step does not
    // count as progress for a request that has already timed out.
    if (m_session->state() == NearbySessionState::established)
        m_requests.expire(nowMs);
    if (received)
        m_session->receive(*received, nowMs);
    // Replies queued during receive go out only now, after the session call has returned, so
    // nothing is sent from inside its event callback. A reply that cannot be sent is dropped.
    QList<NearbyAppMessage> replies;
    replies.swap(m_deferredReplies);
    for (const auto& reply : replies)
        send(reply, nowMs);
    // Last, so that an end caused by the tick, the received bytes or a reply is settled within the
    // same step.
    applyEndStrength();
}

void NearbyChannel::onSessionEvent(const NearbyEvent& event)
{
    switch (event.kind) {
    case NearbyEvent::Kind::data: receive(event.data); break;
    case NearbyEvent::Kind::closed: {
        NearbyChannelEvent e;
        e.kind = NearbyChannelEvent::Kind::closed;
        e.code = event.code;
        m_pending.append(e);
        break;
    }
    case NearbyEvent::Kind::established: {
        NearbyChannelEvent e;
        e.kind = NearbyChannelEvent::Kind::established;
        m_pending.append(e);
        break;
    }
    }
}

void NearbyChannel::receive(const QByteArray& bytes)
{
    // Even a chunk that completes no message counts as progress, which keeps a long reply from
    // timing out while it is still arriving.
    m_requests.noteProgress(m_currentNowMs);
    const auto message = m_reassembler.reassemble(bytes);
    if (!message)
        return;
    auto decoded = NearbyAppMessage::decode(*message, m_rxDirection);
    using K = NearbyAppMessage::Kind;
    switch (decoded.message.kind) {
    case K::resp:
        if (!decoded.inner)
            nearbyThrow(NearbyFailure::malformed);
        m_requests.recordResponse(decoded.message.reqId, decoded.message, *decoded.inner);
        break;
    case K::resumeGone: m_reassembler.forget(decoded.message.msgId); break;
    // send() keeps no copy of its chunks, so there is nothing to resume from and the answer is
    // resumeGone.
    case K::resume: m_deferredReplies.append(NearbyAppMessage::resumeGone(decoded.message.msgId)); break;
    case K::req:
    case K::list:
    case K::push: {
        if (!decoded.inner)
            nearbyThrow(NearbyFailure::malformed);
        NearbyChannelEvent e;
        e.kind = NearbyChannelEvent::Kind::message;
        e.message = std::move(decoded.message);
        e.inner = std::move(decoded.inner);
        m_pending.append(std::move(e));
        break;
    }
    }
}

// Content is checked before the session state, so a malformed message is rejected even while no
// session is established. Nothing is sent until every check has passed.
NearbySendResult NearbyChannel::send(const NearbyAppMessage& message, quint64 nowMs)
{
    QByteArray bytes;
    try {
        bytes = message.encode();
    } catch (const NearbyError&) {
        return NearbySendResult::rejected;
    }
    if (bytes.size() > nearbyMaxMessage)
        return NearbySendResult::tooLarge;
    std::optional<NearbyInner> inner;
    try {
        // Decoding our own bytes in the sending direction refuses what does not decode for that
        // direction, and yields the inner action needed to register a request.
        inner = NearbyAppMessage::decode(bytes, m_txDirection).inner;
    } catch (const NearbyError&) {
        return NearbySendResult::rejected;
    }
    if (m_session->state() != NearbySessionState::established)
        return NearbySendResult::notEstablished;
    QByteArray msgId(16, '\0');
    randombytes_buf(msgId.data(), 16);
    QList<QByteArray> chunks;
    try {
        chunks = NearbyReassembler::chunks(bytes, msgId, 0);
    } catch (const NearbyError&) {
        return NearbySendResult::rejected;
    }
    const bool isRequest =
        message.kind == NearbyAppMessage::Kind::req || message.kind == NearbyAppMessage::Kind::list;
    if (isRequest) {
        // Registered before the first chunk leaves, so the table already knows the request when a
        // reply or the end of the session comes.
        if (!inner || !m_requests.registerRequest(message.reqId, inner->action, nowMs))
            return NearbySendResult::rejected;
    }
    for (const auto& chunk : chunks) {
        if (m_session->sendData(chunk, nowMs) != 0) {
            m_session->terminate(NearbyEndReason::failed(NearbyFailure::oversize), nowMs);
            // Suppose the third of five chunks fails: the session is terminated, but a request is
            // already in the table and gets its result there, so it reports accepted. A message
            // without a table entry has only this return value to signal the failure.
            return isRequest ? NearbySendResult::accepted : NearbySendResult::notEstablished;
        }
    }
    return NearbySendResult::accepted;
}

void NearbyChannel::applyEndStrength()
{
    const NearbySession& s = *m_session;
    NearbyEndStrength strength;
    NearbyRequestResult result;
    bool discardEvents = true;
    // An advanced generation takes precedence over whatever end reason the session recorded.
    if (s.generationAdvanced()) {
        strength = NearbyEndStrength::turnedOff;
        result = NearbyRequestResult::of(NearbyRequestResult::Kind::turnedOff);
    } else if (!s.endReason()) {
        return;
    } else {
        using K = NearbyEndReason::Kind;
        switch (s.endReason()->kind) {
        case K::failure:
            strength = NearbyEndStrength::failure;
            result = NearbyRequestResult::failed(s.endReason()->failure);
            break;
        case K::handshakeTimeout:
        case K::idleTimeout:
        case K::counterExhausted:
            strength = NearbyEndStrength::timeout;
            result = NearbyRequestResult::of(NearbyRequestResult::Kind::sessionEnded);
            break;
        case K::closedLocally:
        case K::closedByPeer:
        default:
            strength = NearbyEndStrength::normal;
            result = NearbyRequestResult::of(NearbyRequestResult::Kind::sessionEnded);
            // After an ordinary close, messages that arrived beforehand can still be collected;
            // the other endings drop them, along with a queued closed event.
            discardEvents = false;
            break;
        }
    }
    // Strength only rises, so repeated calls do nothing, while a stronger ending found later still
    // replaces a weaker one.
    if (quint8(strength) <= quint8(m_appliedStrength))
        return;
    m_appliedStrength = strength;
    m_reassembler.partial.clear();
    m_deferredReplies.clear();
    if (discardEvents)
        m_pending.clear();
    m_requests.finishAll(result, strength);
}
