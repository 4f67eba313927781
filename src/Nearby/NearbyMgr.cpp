/*
 * Carries requests over nearby pipes while the server cannot be reached, and decides when the
 * transport serves and advertises. trySend puts an encoded request on an established channel and
 * returns a handle; awaitResult trades it for the result, suspending the caller if none has
 * arrived. Incoming bytes, ticks and reachability changes lead to serviceSlot, which moves one
 * channel's events, outcomes and outgoing bytes and retires it once closed. applyServing derives
 * the transport's state from the switch, reachability and the slots, and is held back while loops
 * over the slots run. A generation counter, raised on switching off, marks older results and
 * pushes as stale.
 */
#include "Nearby/NearbyMgr.h"

#include "NearbyProtocol/NearbyKpsBridge.h"
#include "Net/API.h"
#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QPointer>

#include <sodium.h>

#include <algorithm>

namespace {

using Kind = NearbyRequestResult::Kind;

// Resumes a suspended caller from the event loop, never from inside the manager's own loops:
// the caller may well call back into the manager at once.
void resumeLater(std::coroutine_handle<> h)
{
    // The context is the application object, not the manager, so a resume queued by the manager's
    // destructor still runs after the manager is gone.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
}

// The probe is taken by value so that the callable and its captures stay alive in the coroutine
// frame while it is suspended. inFlight points into the manager, so it may be written only after
// the QPointer shows that the manager still exists.
QCoro::Task<void> runProbe(QPointer<NearbyMgr> mgr, std::function<QCoro::Task<void>()> probe, bool* inFlight)
{
    co_await probe();
    if (mgr) *inFlight = false;
}

}  // namespace

// One suspended caller. The object sits inside the awaiter, in the caller's coroutine frame, so
// m_waiters only borrows the pointer. Whoever takes it out of the map must set the result before
// queuing the resume.
struct NearbyMgr::Waiter {
    QByteArray reqId;
    std::coroutine_handle<> handle;
    std::optional<NearbyRequestResult> result;
};

class NearbyMgr::WaitAwaiter {
public:
    WaitAwaiter(NearbyMgr* mgr, QByteArray reqId) : m_mgr(mgr) { m_waiter.reqId = std::move(reqId); }
    bool await_ready()
    {
        // A request can end before its caller gets to await it; resolve then parks the result in
        // m_finished, and it is collected here without suspending.
        const auto it = m_mgr->m_finished.find(m_waiter.reqId);
        if (it == m_mgr->m_finished.end()) return false;
        m_waiter.result = *it;
        m_mgr->m_finished.erase(it);
        return true;
    }
    bool await_suspend(std::coroutine_handle<> h)
    {
        m_waiter.handle = h;
        return m_mgr->registerWaiter(&m_waiter);
    }
    // The result is set by now on each path: by await_ready, by registerWaiter, or by the code
    // that queued the resume. The manager is not touched here, as it may already be destroyed.
    NearbyRequestResult await_resume() { return std::move(*m_waiter.result); }

private:
    NearbyMgr* m_mgr;
    Waiter m_waiter;
};

NearbyMgr::NearbyMgr(NearbyMgrDeps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_generation(std::make_shared<NearbyGeneration>())
{
    // Without a loadEnabled hook the mode starts switched off. Nothing is served yet; that begins
    // with an applyServing call, such as the one in attachTransport.
    m_isEnabled = m_deps.loadEnabled ? m_deps.loadEnabled() : false;
}

NearbyMgr::~NearbyMgr()
{
    // Every caller is resumed exactly once, also when the manager goes first.
    const auto waiters = m_waiters;
    // The map is emptied before the callers are resumed, so no entry outlives the coroutine frame
    // it points into.
    m_waiters.clear();
    for (Waiter* w : waiters) {
        w->result = NearbyRequestResult::of(Kind::sessionEnded);
        resumeLater(w->handle);
    }
}

// ---- routing and waiting -------------------------------------------------------------------

NearbyMgr::SendOutcome NearbyMgr::trySendRequest(const QString& action, bool offline, bool allowed,
                                                 const PlainMap& params, const std::optional<PlainArray>& raw)
{
    SendOutcome out;
    // The nearby route is taken only when the caller reports being offline or the failure streak
    // has tripped. The default outcome, notTaken, tells the caller that nothing was sent.
    if (!m_isEnabled || !allowed || !(offline || m_streakTripped)) return out;
    if (!NearbyKpsBridge::isNearbyAction(action)) return out;
    SlotPtr chosen;
    for (const auto& slot : m_slots) {
        // The first established channel with an empty pipe wins. A pipe that still has buffered
        // bytes is passed over, so a request is not queued behind a backlog.
        if (slot->channel->session().state() == NearbySessionState::established && slot->pipe->buffered() == 0) {
            chosen = slot;
            break;
        }
    }
    if (!chosen) return out;
    API::NearbyInnerRequest encoded;
    try {
        encoded = API::makeNearbyInner(action, params, raw);
    } catch (const std::exception&) {
        // Parameters that cannot be encoded are reported apart from notTaken, because no channel
        // was at fault and nothing was sent.
        out.kind = SendOutcome::Kind::packFailed;
        return out;
    }
    const auto reqId = sendOnSlot(action, encoded.inner, encoded.raw, chosen);
    if (!reqId) return out;
    // Flushes the new request to the pipe right away instead of waiting for the next tick. If the
    // request ends during this call, its result waits in m_finished for awaitResult.
    serviceSlot(chosen);
    out.kind = SendOutcome::Kind::pending;
    out.reqId = *reqId;
    out.generation = chosen->generation;
    return out;
}

// Wraps trySendRequest for the network layer. Only a first attempt may go nearby, since
// firstAttempt is passed on as the permission to send.
NetNearby::SendResult NearbyMgr::trySend(const QString& action, bool httpOffline, bool firstAttempt,
                                         const PlainMap& params, const std::optional<PlainArray>& raw)
{
    const SendOutcome o = trySendRequest(action, httpOffline, firstAttempt, params, raw);
    SendResult r;
    switch (o.kind) {
    case SendOutcome::Kind::notTaken: break;
    case SendOutcome::Kind::packFailed: r.kind = SendResult::Kind::packingFailure; break;
    case SendOutcome::Kind::pending:
        r.kind = SendResult::Kind::pending;
        r.handle = ++m_nextHandle;
        r.generation = qint64(o.generation);
        m_handles.insert(r.handle, {o.reqId, o.generation});
        break;
    }
    return r;
}

// A handle works once: it is erased before the wait starts, so a second call with it, or a call
// with an unknown handle, gives sessionEnded at once.
QCoro::Task<NearbyRequestResult> NearbyMgr::awaitResult(quint64 handle, CancelToken cancel)
{
    const auto it = m_handles.find(handle);
    if (it == m_handles.end()) co_return NearbyRequestResult::of(Kind::sessionEnded);
    const auto [reqId, generation] = *it;
    m_handles.erase(it);
    co_return co_await wait(reqId, generation, cancel);
}

QCoro::Task<NearbyRequestResult> NearbyMgr::wait(QByteArray reqId, quint64 generation, CancelToken cancel)
{
    QPointer<NearbyMgr> self(this);
    // Cancelling is queued rather than run inside the token's callback, and the QPointer turns it
    // into a no-op if the manager has gone by then. The caller is not resumed here; it gets its
    // result through the channel's outcome for the cancelled request.
    const int hook = cancel.onCancel([self, reqId] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, reqId] {
                if (self) self->cancelRequest(reqId);
            },
            Qt::QueuedConnection);
    });
    NearbyRequestResult result = co_await WaitAwaiter(this, reqId);
    // From here on the manager may be destroyed, so only locals and self are used.
    cancel.removeCallback(hook);
    if (result.kind == Kind::cancelled) co_return result;
    // A result that comes back after the mode was switched off, or after the manager was
    // destroyed, is replaced by turnedOff whatever it said. Only a cancellation keeps its own
    // kind.
    if (!self || generation != self->m_generation->current) co_return NearbyRequestResult::of(Kind::turnedOff);
    co_return result;
}

// Gives false when the result is already there, which makes the coroutine carry on at once. True
// leaves it suspended until resolve, endAllAsTurnedOff or the destructor takes the entry out.
bool NearbyMgr::registerWaiter(Waiter* waiter)
{
    const auto it = m_finished.find(waiter->reqId);
    if (it != m_finished.end()) {
        waiter->result = *it;
        m_finished.erase(it);
        return false;  // not suspended: the result is here
    }
    m_waiters.insert(waiter->reqId, waiter);
    return true;
}

// Delivers one final result. A waiting caller is taken out of the map, so it cannot be resumed
// twice; with nobody waiting, the result is parked until awaitResult asks for it.
void NearbyMgr::resolve(const QByteArray& reqId, const NearbyRequestResult& result)
{
    if (Waiter* w = m_waiters.take(reqId)) {
        w->result = result;
        resumeLater(w->handle);
        return;
    }
    m_finished.insert(reqId, result);
}

void NearbyMgr::cancelRequest(const QByteArray& reqId)
{
    // m_owner holds raw slot pointers, so the pointer is only compared with the live slots and
    // never followed. A request that has already ended has no owner and is left alone.
    Slot* owner = m_owner.value(reqId, nullptr);
    if (!owner) return;
    const auto it = std::find_if(m_slots.begin(), m_slots.end(), [owner](const SlotPtr& s) { return s.get() == owner; });
    if (it == m_slots.end()) return;
    const SlotPtr slot = *it;
    slot->channel->step(now());
    // cancel only records the outcome in the channel; serviceSlot then collects it and resolves
    // the caller.
    if (slot->channel->requests().cancel(reqId)) serviceSlot(slot);
}

std::optional<QByteArray> NearbyMgr::sendOnSlot(const QString& action, const QByteArray& inner,
                                                const QList<QByteArray>& raw, const SlotPtr& slot)
{
    // The message is bound to the peer's boot id, so nothing can be sent until the session knows
    // it.
    const auto& bootId = slot->channel->session().peerBootId();
    if (!bootId) return std::nullopt;
    QByteArray reqId(16, '\0');
    randombytes_buf(reqId.data(), std::size_t(reqId.size()));
    const NearbyAppMessage message = NearbyAppMessage::req(reqId, inner, raw, false, *bootId);
    const quint64 t = now();
    slot->channel->step(t);
    const NearbySendResult sent = slot->channel->send(message, t);
    slot->channel->applyEndStrength();
    if (sent != NearbySendResult::accepted) return std::nullopt;
    // Ownership is recorded only for an accepted message. From here the request must leave m_owner
    // through deliverOutcomes or retireSlot, which also settle its result.
    m_owner.insert(reqId, slot.get());
    if (nearbyCancelAction(action)) {
        try {
            // Keeps the request body for actions that have a matching cancel action, so
            // deliverOutcomes can build the cancel if the phone never answers. If decoding fails,
            // the request still stands, but no cancel will follow a timeout.
            m_cancelSources.insert(reqId, NearbyInner::decode(inner, NearbyDirection::a2s).body);
        } catch (const NearbyError&) {
        }
    }
    return reqId;
}

// ---- reachability --------------------------------------------------------------------------

void NearbyMgr::resetFailureStreak()
{
    m_failureStreak = 0;
    m_streakTripped = false;
}

// Trips only when there are enough failures and they span enough time. With a limit of 3 and a
// span of 10 s, say, failures at 0, 1 and 2 s fill the count but do not trip; the next one at 10 s
// does.
void NearbyMgr::noteServerFailure()
{
    const quint64 t = now();
    if (m_failureStreak == 0) m_failureStreakStartMs = t;
    // The count stops at the limit, so it cannot overflow during a long outage and later failures
    // still reach the time check.
    m_failureStreak = std::min(m_failureStreak + 1, failureStreakTrip);
    if (m_failureStreak < failureStreakTrip || m_streakTripped) return;
    if (t >= m_failureStreakStartMs + failureStreakSpanMs) {
        m_streakTripped = true;
        logInfo(QStringLiteral("[Nearby] 伺服器連續網路失敗，視為連不上"));
        refresh();
    }
}

void NearbyMgr::setHttpOffline(bool offline)
{
    m_httpOffline = offline;
    if (!offline) resetFailureStreak();
    refresh();
}

// ---- serving -------------------------------------------------------------------------------

void NearbyMgr::refresh()
{
    // Servicing can retire slots, which erases them from m_slots and calls applyServing. The copy
    // keeps the loop valid, and the hold merges those calls into the single one at the end.
    ++m_transportHold;
    const auto copy = m_slots;
    for (const auto& slot : copy) serviceSlot(slot);
    --m_transportHold;
    applyServing();
}

// Both flags are cleared even when there was nothing to stop, so the next applyServing starts from
// a known state and does not send a separate advertising-off.
void NearbyMgr::tearDownTransport()
{
    if (m_isServing && m_transport && m_transport->isActive()) {
        m_transport->stop();
        logInfo(QStringLiteral("[Nearby] BLE peripheral 已拆除"));
    }
    m_isServing = false;
    m_isAdvertising = false;
}

// Safe to call after any change, as it compares the wanted state with the current one and acts
// only on differences. While the server is reachable, the transport stays up only as long as slots
// remain.
void NearbyMgr::applyServing()
{
    if (m_transportHold > 0) return;
    const quint64 t = now();
    const bool unreachable = serverUnreachable();
    bool seeking = false;
    bool serve = false;
    if (!m_isEnabled) {
        m_seekingSinceMs.reset();
        m_lastProbeMs.reset();
    } else if (unreachable) {
        if (!m_seekingSinceMs) m_seekingSinceMs = t;
        // The probe clock starts with the outage, so the first probe comes one full interval
        // later, not at once.
        if (!m_lastProbeMs) m_lastProbeMs = t;
        seeking = true;
        serve = m_transport != nullptr;
    } else {
        m_seekingSinceMs.reset();
        m_lastProbeMs.reset();
        serve = m_transport != nullptr && !m_slots.empty();
    }
    bool wish = false;
    if (serve) {
        if (!m_isServing) {
            // Without identifiers the transport is not started; the next call tries again.
            if (const auto ids = m_deps.identifiers ? m_deps.identifiers() : std::nullopt) {
                m_transport->start(*ids);
                m_isServing = true;
            }
        }
        if (seeking && m_isServing) {
            const quint64 since = m_seekingSinceMs.value_or(t);
            const quint64 elapsed = t >= since ? t - since : 0;
            // Advertises through the whole first window, then for the first part of each period.
            // With a window of 60 s, a period of 30 s and 10 s on, 95 s after the start gives 35 %
            // 30 = 5, on, while 75 s gives 15, off. A clock that has gone backwards counts as on.
            wish = t < since || elapsed < seekFirstWindowMs ||
                   (elapsed - seekFirstWindowMs) % seekPeriodMs < seekOnPerPeriodMs;
        }
    } else {
        tearDownTransport();
    }
    if (wish != m_isAdvertising) {
        if (m_transport) m_transport->setAdvertising(wish);
        m_isAdvertising = wish;
    }
    const bool ticking = !m_slots.empty() || (m_isEnabled && unreachable && m_transport);
    if (ticking != m_isTicking) {
        m_isTicking = ticking;
        if (m_deps.tickingChanged) m_deps.tickingChanged(ticking);
    }
}

void NearbyMgr::setEnabled(bool on)
{
    if (on == m_isEnabled) return;
    m_isEnabled = on;
    if (m_deps.saveEnabled) m_deps.saveEnabled(on);
    if (on) {
        logInfo(QStringLiteral("[Nearby] 附近模式已開啟"));
        applyServing();
        return;
    }
    // The generation moves before the slots are serviced, so pushes drained in this pass already
    // count as stale and are dropped.
    ++m_generation->current;
    logInfo(QStringLiteral("[Nearby] 附近模式已關閉，管道數：") + QString::number(m_slots.size()));
    ++m_transportHold;
    const auto copy = m_slots;
    for (const auto& slot : copy) serviceSlot(slot);
    --m_transportHold;
    endAllAsTurnedOff();
    applyServing();
}

// Covers both halves of the pending work: results parked for a later awaitResult and callers
// already suspended. As in wait, a cancelled result stays cancelled.
void NearbyMgr::endAllAsTurnedOff()
{
    for (auto it = m_finished.begin(); it != m_finished.end(); ++it)
        if (it->kind != Kind::cancelled) *it = NearbyRequestResult::of(Kind::turnedOff);
    const auto waiters = m_waiters;
    m_waiters.clear();
    for (Waiter* w : waiters) {
        w->result = NearbyRequestResult::of(Kind::turnedOff);
        resumeLater(w->handle);
    }
}

void NearbyMgr::attachTransport(NearbyTransport* transport)
{
    // The old transport must be stopped before the pointer changes, or stop would go to the new
    // one. A null transport is allowed and leaves nothing to serve over.
    tearDownTransport();
    m_transport = transport;
    applyServing();
}

void NearbyMgr::tick()
{
    ++m_transportHold;
    const auto copy = m_slots;
    for (const auto& slot : copy) {
        // Servicing an earlier slot may have led to this one being dropped.
        if (!holds(slot)) continue;
        slot->channel->step(now());
        serviceSlot(slot);
    }
    --m_transportHold;
    if (m_isServing && m_transport) m_transport->tick();
    probeIfDue(now());
    // Also needed when no slot changed, because the advertising windows move with time alone.
    applyServing();
}

void NearbyMgr::probeIfDue(quint64 nowMs)
{
    // At most one probe runs at a time, and only while the mode is on and the server is
    // unreachable. The probe's result is not read here.
    if (!m_isEnabled || !serverUnreachable() || !m_lastProbeMs || nowMs < *m_lastProbeMs + probeIntervalMs ||
        m_probeInFlight)
        return;
    m_lastProbeMs = nowMs;
    m_probeInFlight = true;
    ++m_probesSent;
    if (!m_deps.probeServer) {
        m_probeInFlight = false;
        return;
    }
    runProbe(QPointer<NearbyMgr>(this), m_deps.probeServer, &m_probeInFlight);
}

void NearbyMgr::endAllSessions()
{
    ++m_transportHold;
    const auto copy = m_slots;
    for (const auto& slot : copy) {
        if (!holds(slot)) continue;
        const quint64 t = now();
        slot->channel->step(t);
        slot->channel->session().close(t);
        // close runs first, and serviceSlot then flushes what the session still has to send before
        // retiring the slot.
        slot->channel->applyEndStrength();
        serviceSlot(slot);
    }
    --m_transportHold;
    tearDownTransport();
    // The transport may come straight back up here if the mode is on and the server is still
    // unreachable.
    applyServing();
}

bool NearbyMgr::sessionEstablished() const
{
    return std::any_of(m_slots.begin(), m_slots.end(), [](const SlotPtr& s) {
        return s->channel->session().state() == NearbySessionState::established;
    });
}

// ---- slots ---------------------------------------------------------------------------------

NearbyMgr::SlotPtr NearbyMgr::slotOf(const NearbyPipePtr& pipe) const
{
    for (const auto& s : m_slots)
        if (s->pipe == pipe) return s;
    return nullptr;
}

bool NearbyMgr::holds(const SlotPtr& slot) const
{
    return std::find(m_slots.begin(), m_slots.end(), slot) != m_slots.end();
}

// Runs one channel until it settles. The caller must hold its own reference to the slot, because
// the slot may leave m_slots during the call; that is why holds is checked again after each step
// that can drop it.
void NearbyMgr::serviceSlot(const SlotPtr& slot)
{
    if (!holds(slot)) return;
    NearbyChannel& channel = *slot->channel;
    for (int pass = 0; pass < maxServicePasses; ++pass) {
        const quint64 t = now();
        drainEvents(slot, t);
        channel.step(t);
        const int a = deliverOutcomes(channel.takeOutcomes(), slot);
        flushSlot(slot, t);
        if (!holds(slot)) return;
        channel.step(t);
        const int b = deliverOutcomes(channel.takeOutcomes(), slot);
        // The counts are cancels sent while delivering outcomes. A timed-out request that sends
        // one makes the sum 1, so another pass runs to flush and step it; a pass without new
        // cancels ends the loop, and maxServicePasses bounds it.
        if (a + b == 0) break;
    }
    if (!holds(slot)) return;
    // Internal cancel requests are in m_owner too, so a cancel still in flight keeps the channel
    // open.
    const bool anyOwned =
        std::any_of(m_owner.cbegin(), m_owner.cend(), [&slot](Slot* s) { return s == slot.get(); });
    if (m_isEnabled && !serverUnreachable() && channel.session().state() != NearbySessionState::closed && !anyOwned) {
        // The server is back and nothing waits on this channel: end it gracefully.
        const quint64 t = now();
        channel.step(t);
        channel.session().close(t);
        channel.applyEndStrength();
        flushSlot(slot, t);
        if (!holds(slot)) return;
    }
    if (channel.session().state() == NearbySessionState::closed) {
        // Takes the last events and outcomes before the slot goes, so that requests which really
        // finished are not reported as sessionEnded by retireSlot.
        drainEvents(slot, now());
        channel.step(now());
        deliverOutcomes(channel.takeOutcomes(), slot);
        retireSlot(slot, true);
    }
}

void NearbyMgr::drainEvents(const SlotPtr& slot, quint64 nowMs)
{
    slot->channel->step(nowMs);
    for (const NearbyChannelEvent& e : slot->channel->takeEvents()) {
        switch (e.kind) {
        case NearbyChannelEvent::Kind::message: {
            if (!e.message) break;
            if (e.message->kind != NearbyAppMessage::Kind::push) {
                logWarning(QStringLiteral("[Nearby] 忽略非預期的訊息：") +
                           QString::fromLatin1(NearbyAppMessage::kindName(e.message->kind)));
                break;
            }
            // A push from a session begun before the mode was last switched off is counted and
            // dropped.
            if (slot->generation != m_generation->current) {
                ++m_droppedPushes;
                break;
            }
            const QString action = e.inner ? e.inner->action : QString();
            if (NearbyKpsBridge::isNearbyPushAction(action)) {
                if (m_deps.deliverPush) m_deps.deliverPush(e.message->inner, e.message->raw);
            } else {
                ++m_droppedPushes;
                logWarning(QStringLiteral("[Nearby] 忽略不在附近範圍內的推送：") + action);
            }
            break;
        }
        case NearbyChannelEvent::Kind::established: {
            const auto& id = slot->channel->session().logSessionId();
            logInfo(QStringLiteral("[Nearby] 會話已建立：") + (id ? *id : QStringLiteral("?")));
            break;
        }
        case NearbyChannelEvent::Kind::closed:
            logInfo(QStringLiteral("[Nearby] 對方結束會話：") + nearbyCloseCodeRaw(e.code));
            break;
        }
    }
}

// Hands finished requests to their callers and returns how many cancels it sent, which serviceSlot
// uses to decide on another pass.
int NearbyMgr::deliverOutcomes(const QList<NearbyRequestOutcome>& outcomes, const SlotPtr& slot)
{
    int cancelsSent = 0;
    for (const NearbyRequestOutcome& o : outcomes) {
        const std::optional<NearbyValue> body =
            m_cancelSources.contains(o.reqId) ? std::optional(m_cancelSources.take(o.reqId)) : std::nullopt;
        m_owner.remove(o.reqId);
        // No caller waits for a cancel the manager sent itself, so its outcome ends here and does
        // not pile up in m_finished.
        if (m_internalRequests.remove(o.reqId)) continue;
        if (o.result.kind == Kind::timedOut && o.result.cancelAction && body) {
            // The phone never answered: tell it to drop the pending approval.
            if (const auto cancelBody = NearbyKpsBridge::cancelBody(*body)) {
                try {
                    const qint64 ts = m_deps.unixSeconds ? m_deps.unixSeconds() : 0;
                    const QByteArray inner = NearbyInner::encode(*o.result.cancelAction, ts, *cancelBody);
                    if (const auto id = sendOnSlot(*o.result.cancelAction, inner, {}, slot)) {
                        m_internalRequests.insert(*id);
                        ++cancelsSent;
                    }
                } catch (const NearbyError&) {
                }
            }
        }
        // The caller still gets the original timeout, whether or not a cancel could be sent.
        resolve(o.reqId, o.result);
    }
    return cancelsSent;
}

void NearbyMgr::retireSlot(const SlotPtr& slot, bool closePipe)
{
    const auto owners = m_owner;
    // Walks a copy because entries are removed on the way. Afterwards no raw pointer to this slot
    // is left in m_owner, and each caller still waiting on it gets sessionEnded.
    for (auto it = owners.cbegin(); it != owners.cend(); ++it) {
        if (it.value() != slot.get()) continue;
        m_owner.remove(it.key());
        m_cancelSources.remove(it.key());
        if (m_internalRequests.remove(it.key())) continue;
        resolve(it.key(), NearbyRequestResult::of(Kind::sessionEnded));
    }
    // The slot argument must not refer to an element of m_slots itself, since it is still used
    // after this erase.
    m_slots.erase(std::remove(m_slots.begin(), m_slots.end(), slot), m_slots.end());
    if (closePipe && m_transport) slot->pipe->close();
    logInfo(QStringLiteral("[Nearby] 管道已拆除，未對上的回應數：") +
            QString::number(slot->channel->requests().unmatchedResponses));
    // Losing a channel while seeking starts a new seeking window.
    if (m_seekingSinceMs) m_seekingSinceMs = now();
    applyServing();
}

void NearbyMgr::flushSlot(const SlotPtr& slot, quint64 nowMs)
{
    NearbySession& session = slot->channel->session();
    slot->channel->step(nowMs);
    for (const QByteArray& chunk : session.takeOutgoing(nowMs)) {
        if (!chunk.isEmpty()) slot->pipe->send(chunk);
    }
    // Terminating only changes the session's state; serviceSlot sees it closed afterwards and
    // retires the slot.
    if (slot->pipe->buffered() >= pipeBacklogLimit && session.state() != NearbySessionState::closed) {
        logWarning(QStringLiteral("[Nearby] 對方未讀取，管道暫存超過上限，結束會話"));
        session.terminate(NearbyEndReason::failed(NearbyFailure::oversize), nowMs);
    }
}

// ---- pipe events -----------------------------------------------------------------------------

void NearbyMgr::pipeOpened(const NearbyPipePtr& pipe, quint64 generation)
{
    if (slotOf(pipe)) {
        // Reported twice: the pipe already carries a live session, which it keeps. Closing it
        // here would cut that session off; its own slot decides when it ends.
        logWarning(QStringLiteral("[Nearby] 管道已達上限，忽略新管道"));
        return;
    }
    // Pipes from an earlier generation, or arriving once the server is reachable again, are closed
    // and never become slots.
    if (!m_isEnabled || generation != m_generation->current || !serverUnreachable()) {
        pipe->close();
        return;
    }
    if (int(m_slots.size()) >= maxSlots) {
        // A pipe without a session would hold the phone's link open for nothing.
        logWarning(QStringLiteral("[Nearby] 管道已達上限，忽略新管道"));
        pipe->close();
        return;
    }
    const quint64 t = now();
    auto session = m_deps.makeSession ? m_deps.makeSession(m_generation, t) : nullptr;
    if (!session) {
        pipe->close();
        return;
    }
    auto slot = std::make_shared<Slot>();
    slot->pipe = pipe;
    slot->channel = std::make_unique<NearbyChannel>(std::move(session), m_deps.requestIdleTimeoutMs);
    slot->generation = m_generation->current;
    m_slots.push_back(slot);
    // A phone that connects leaves the seeking window where it is; only losing a channel
    // starts a new one.
    if (!m_seekingSinceMs) m_seekingSinceMs = t;
    // The slot is already in the list, so ticking is on before the session gets its first service.
    applyServing();
    serviceSlot(slot);
}

void NearbyMgr::pipeReceived(const NearbyPipePtr& pipe, const QByteArray& bytes)
{
    const SlotPtr slot = slotOf(pipe);
    if (!slot) return;
    // The bytes go in together with the current time; whatever they produce is picked up by
    // serviceSlot.
    slot->channel->step(now(), bytes);
    serviceSlot(slot);
}

// The pipe is already gone, so nothing is flushed and retireSlot is told not to close it. Messages
// received earlier are still drained and finished requests delivered before the remaining ones end
// as sessionEnded.
void NearbyMgr::pipeClosed(const NearbyPipePtr& pipe)
{
    const SlotPtr slot = slotOf(pipe);
    if (!slot) return;
    const quint64 t = now();
    NearbyChannel& channel = *slot->channel;
    channel.step(t);
    channel.session().close(t);
    channel.applyEndStrength();
    drainEvents(slot, t);
    channel.step(t);
    deliverOutcomes(channel.takeOutcomes(), slot);
    retireSlot(slot, false);
}

#include "moc_NearbyMgr.cpp"
