/*
 * The caller drives the channel by passing the current time, and any received bytes, to step, and
 * then collects results from two separate queues: takeEvents for messages and session changes,
 * takeOutcomes for finished requests. Both empty their queue. Nothing here starts a timer, so
 * timeouts advance only when step is called.
 */
#pragma once

// Joins one session to the application layer: chunks outgoing messages into data records,
// reassembles received ones, pairs replies with requests, answers resume requests, and turns
// the way the session ended into results for every request still open. No I/O of its own.

#include "NearbyProtocol/NearbyMessages.h"
#include "NearbyProtocol/NearbyReassembler.h"
#include "NearbyProtocol/NearbyRequestTable.h"
#include "NearbyProtocol/NearbySession.h"

#include <QList>

#include <memory>
#include <optional>

// message and inner are set for the message kind and code for closed; comparison ignores the
// fields a kind does not use.
struct NearbyChannelEvent {
    enum class Kind { message, closed, established };
    Kind kind = Kind::established;
    std::optional<NearbyAppMessage> message;
    std::optional<NearbyInner> inner;
    NearbyCloseCode code = NearbyCloseCode::sessionEnd;

    bool operator==(const NearbyChannelEvent& o) const;
};

// For a request, accepted means it was registered, not delivered; its fate comes through
// takeOutcomes.
enum class NearbySendResult : quint8 { accepted = 0, notEstablished = 1, tooLarge = 2, rejected = 3 };

class NearbyChannel final {
public:
    NearbyChannel(std::shared_ptr<NearbySession> session, quint64 requestIdleTimeoutMs);
    ~NearbyChannel();
    // Not copyable, because the session's event sink points at this one object.
    NearbyChannel(const NearbyChannel&) = delete;
    NearbyChannel& operator=(const NearbyChannel&) = delete;

    void step(quint64 nowMs, const std::optional<QByteArray>& received = std::nullopt);
    NearbySendResult send(const NearbyAppMessage& message, quint64 nowMs);
    void applyEndStrength();

    NearbySession& session() { return *m_session; }
    const std::shared_ptr<NearbySession>& sessionPtr() const { return m_session; }
    NearbyDirection rxDirection() const { return m_rxDirection; }
    NearbyDirection txDirection() const { return m_txDirection; }
    NearbyRequestTable& requests() { return m_requests; }
    const NearbyReassembler& reassembler() const { return m_reassembler; }
    NearbyEndStrength appliedStrength() const { return m_appliedStrength; }

    QList<NearbyChannelEvent> takeEvents();
    QList<NearbyRequestOutcome> takeOutcomes() { return m_requests.takeOutcomes(); }

private:
    void onSessionEvent(const NearbyEvent& event);
    void receive(const QByteArray& bytes);

    // Declared first, since both directions are initialised from the session's role.
    std::shared_ptr<NearbySession> m_session;
    NearbyDirection m_rxDirection;
    NearbyDirection m_txDirection;
    NearbyReassembler m_reassembler;
    QList<NearbyChannelEvent> m_pending;
    NearbyRequestTable m_requests;
    NearbyEndStrength m_appliedStrength = NearbyEndStrength::none;
    // Answers to resume requests, held until the session has finished handling the received bytes.
    QList<NearbyAppMessage> m_deferredReplies;
    quint64 m_currentNowMs = 0;
};
