/*
 * Runs a Bluetooth LE peripheral as a state machine driven by adapter events and by tick. start
 * builds an adapter, power on leads to publishing, and advertising begins once the service is
 * added and the L2CAP answer is settled. A subscription or opened channel passes through admit and
 * becomes a link, whose pipe queues outgoing bytes that pump sends in segments. Each adapter has
 * its own token, and events or pipes carrying another one are turned away. tick handles the waits,
 * retries and rebuilds.
 */
#include "Nearby/NearbyPeripheral.h"

#include "Platform/AppLogger.h"

#include <algorithm>

namespace {

bool hasAllLabels(const NearbyBleIdentifiers& ids)
{
    return std::all_of(nearbyBleAllLabels().begin(), nearbyBleAllLabels().end(),
                       [&ids](NearbyBleLabel l) { return ids.contains(l); });
}

bool isUnsettled(NearbyBlePower p) { return p == NearbyBlePower::resetting || p == NearbyBlePower::unknown; }

}  // namespace

// ---- pipes -------------------------------------------------------------------------------

void NearbyBlePipe::send(const QByteArray& bytes)
{
    // The owner pointer clears itself when the peripheral is destroyed, so a pipe that outlives it
    // ignores sends and reports 0 bytes buffered.
    if (m_owner) m_owner->pipeSend(this, bytes);
}

qint64 NearbyBlePipe::buffered() const
{
    return m_owner ? m_owner->pipeBuffered(this) : 0;
}

void NearbyBlePipe::close()
{
    if (m_owner) m_owner->pipeClose(this);
}

// Copies without removing, so a segment the adapter refuses can be offered again. With entries of
// 10 and 30 bytes, headOffset 4, buffered 36 and segmentMax 20, it takes 6 bytes from the first
// entry and 14 from the second.
QByteArray NearbyPeripheral::Link::segment() const
{
    const qint64 want = std::min<qint64>(buffered, segmentMax);
    QByteArray out;
    out.reserve(qsizetype(want));
    bool first = true;
    for (const auto& entry : backlog) {
        const qint64 from = first ? headOffset : 0;
        first = false;
        const qint64 take = std::min<qint64>(entry.size() - from, want - out.size());
        out.append(entry.constData() + from, qsizetype(take));
        if (out.size() >= want) break;
    }
    return out;
}

// The count must not exceed buffered. Continuing the example of segment, consuming 20 bytes pops
// the first entry, sets headOffset to 14 in the second and leaves 16 buffered.
void NearbyPeripheral::Link::consume(qint64 count)
{
    qint64 remaining = count;
    while (remaining > 0 && !backlog.empty()) {
        const qint64 rest = backlog.front().size() - headOffset;
        if (remaining >= rest) {
            remaining -= rest;
            backlog.pop_front();
            headOffset = 0;
        } else {
            headOffset += remaining;
            remaining = 0;
        }
    }
    buffered -= count;
}

// ---- construction and transport operations ------------------------------------------------

NearbyPeripheral::NearbyPeripheral(std::shared_ptr<NearbyGeneration> generation, std::function<quint64()> nowMs,
                                   NearbyAdapterFactory makeAdapter)
    : m_generation(std::move(generation)), m_nowMs(std::move(nowMs)), m_makeAdapter(std::move(makeAdapter))
{
}

NearbyPeripheral::~NearbyPeripheral()
{
    if (m_adapter) m_adapter->shutdown();
}

void NearbyPeripheral::setSink(NearbyPipeSink* sink, QObject* lifetime)
{
    m_sink = sink;
    m_sinkLife = lifetime;
}

// Repeating the call with the same identifiers changes nothing, even while a rebuild is waiting,
// so it does not shorten the delay. Other identifiers or an outdated generation force a restart
// through stop, which also clears the wish to advertise; the caller must then call setAdvertising
// again.
void NearbyPeripheral::start(const NearbyBleIdentifiers& identifiers)
{
    if (!hasAllLabels(identifiers)) {
        logWarning(QStringLiteral("[Nearby] BLE 識別碼不完整，不發布服務"));
        return;
    }
    if (m_token && m_token->generation != m_generation->current) stop();
    if (isRunning()) {
        if (identifiers == m_identifiers) return;
        stop();
    }
    m_identifiers = identifiers;
    build();
}

void NearbyPeripheral::build()
{
    m_rebuildAtMs.reset();
    // A new serial for each adapter lets handle tell late events of an earlier adapter from
    // current ones within the same generation.
    ++m_serial;
    const NearbyBleToken token{m_generation->current, m_serial};
    m_token = token;
    m_powerSinceMs = now();
    QPointer<NearbyPeripheral> self(this);
    NearbyBleAdapter::Handler handler = [self](quint64 generation, quint64 serial, const NearbyBleEvent& event) {
        if (!self) return NearbyBleReply::reject();
        return self->handle(event, generation, serial);
    };
    // An event raised while the factory still runs is rejected, because handle requires m_adapter
    // to be set.
    m_adapter = m_makeAdapter(token.generation, token.serial, std::move(handler));
    logInfo(QStringLiteral("[Nearby] BLE peripheral 已建立，等待藍牙狀態"));
}

// Links dropped here get no pipeClosed call; their pipes just go dead, since isLive no longer
// finds them. A later start begins with the shortest publish delay again.
void NearbyPeripheral::stop()
{
    teardown(std::nullopt);
    m_wantAdvertising = false;
    m_publishBackoffMs = initialBackoffMs;
}

void NearbyPeripheral::scheduleRebuild(std::optional<quint64> at)
{
    teardown(at);
}

// Clears the token and all state before shutdown, so events raised during shutdown are rejected by
// handle. The publish delay and the wish to advertise are left alone: the delay keeps growing
// across rebuilds, and the next adapter advertises again without a new request.
void NearbyPeripheral::teardown(std::optional<quint64> rebuildAt)
{
    std::unique_ptr<NearbyBleAdapter> old = std::move(m_adapter);
    m_token.reset();
    m_links.clear();
    m_publishRequested = false;
    m_serviceAdded = false;
    m_psm = Psm{};
    m_advertising = Advertising{};
    m_advertiseBackoffMs = initialBackoffMs;
    m_power = NearbyBlePower::unknown;
    m_rebuildAtMs = rebuildAt;
    if (old) {
        old->shutdown();
        retire(std::move(old));
    }
}

void NearbyPeripheral::retire(std::unique_ptr<NearbyBleAdapter> adapter)
{
    m_retired.push_back(std::move(adapter));
}

// Callers schedule with the current delay first and grow it afterwards, so the waits run 2, 4, 8,
// 16, 32 and then 60 seconds. onServiceAdded resets the delay on success.
void NearbyPeripheral::growPublishBackoff()
{
    m_publishBackoffMs = std::min(m_publishBackoffMs * 2, maxBackoffMs);
}

void NearbyPeripheral::setAdvertising(bool on)
{
    m_wantAdvertising = on;
    syncAdvertising();
}

NearbyPeripheralPhase NearbyPeripheral::phase() const
{
    using K = NearbyPeripheralPhase::Kind;
    if (!m_adapter) return NearbyPeripheralPhase::of(m_rebuildAtMs ? K::rebuildScheduled : K::noAdapter);
    switch (m_power) {
    case NearbyBlePower::poweredOff:
    case NearbyBlePower::unauthorized:
    case NearbyBlePower::unsupported: return NearbyPeripheralPhase::blocked(m_power);
    case NearbyBlePower::resetting:
    case NearbyBlePower::unknown: return NearbyPeripheralPhase::of(K::powerUnsettled);
    case NearbyBlePower::poweredOn: break;
    }
    if (!m_serviceAdded) return NearbyPeripheralPhase::of(K::publishing);
    // A failed L2CAP publication still counts as ready, because GATT alone can carry the links.
    if (m_psm.state == Psm::State::none || m_psm.state == Psm::State::pending)
        return NearbyPeripheralPhase::of(K::publishing);
    return NearbyPeripheralPhase::of(K::ready);
}

// ---- events ------------------------------------------------------------------------------

NearbyBleReply NearbyPeripheral::handle(const NearbyBleEvent& event, quint64 generation, quint64 serial)
{
    // Checked before the generation: an event from a replaced adapter must not stop the current
    // one.
    if (!m_token || m_token->generation != generation || m_token->serial != serial || !m_adapter) {
        ++m_droppedCallbacks;
        return NearbyBleReply::reject();
    }
    if (generation != m_generation->current) {
        // The manager moved on while this adapter still runs.
        ++m_droppedCallbacks;
        stop();
        return NearbyBleReply::reject();
    }
    using K = NearbyBleEvent::Kind;
    switch (event.kind) {
    case K::power: powerChanged(event.power); return NearbyBleReply::none();
    case K::serviceAdded: onServiceAdded(event.ok); return NearbyBleReply::none();
    case K::l2capPublished: onL2capPublished(event.psm); return NearbyBleReply::none();
    case K::advertisingStarted: checkAdvertising(!event.ok); return NearbyBleReply::none();
    case K::read: return readReply(event.isPsm, event.offset);
    case K::subscribed: return admit(LinkKind::gatt(event.peer), event.maxUpdateLength, generation, serial);
    case K::l2capOpened: return admit(LinkKind::l2cap(event.channel), 0, generation, serial);
    case K::writes: return receiveWrites(event.writes);
    case K::unsubscribed: linkLost(LinkKind::gatt(event.peer)); return NearbyBleReply::none();
    case K::l2capReadable: l2capReadable(event.channel); return NearbyBleReply::none();
    case K::l2capWritable:
        if (auto l = link(LinkKind::l2cap(event.channel))) pump(l);
        return NearbyBleReply::none();
    case K::l2capEnded: linkLost(LinkKind::l2cap(event.channel)); return NearbyBleReply::none();
    case K::readyToUpdate: {
        // Iterates over a copy because pump can finish a closing link and erase it from m_links.
        const auto copy = m_links;
        for (const auto& l : copy)
            if (l->kind.isGatt) pump(l);
        return NearbyBleReply::none();
    }
    }
    return NearbyBleReply::none();
}

// Any state but poweredOn ends the links and forgets the publication. If one had been requested,
// the adapter is replaced at the next tick; otherwise it is kept and waits for power. The sink is
// told last, when the state is consistent, and only about pipes it had not closed itself.
void NearbyPeripheral::powerChanged(NearbyBlePower p)
{
    const NearbyBlePower old = m_power;
    m_power = p;
    // A repeated report of the same unsettled state does not extend the wait that tick measures.
    if (isUnsettled(p) && p != old) m_powerSinceMs = now();
    if (p == NearbyBlePower::poweredOn) {
        beginPublish();
        return;
    }
    std::vector<std::shared_ptr<NearbyBlePipe>> pipes;
    for (const auto& l : m_links) {
        if (!l->closing) pipes.push_back(l->pipe);
        releaseInAdapter(*l);
    }
    m_links.clear();
    const bool wasRequested = m_publishRequested;
    m_publishRequested = false;
    m_serviceAdded = false;
    m_psm = Psm{};
    m_advertising = Advertising{};
    m_advertiseBackoffMs = initialBackoffMs;
    logInfo(QStringLiteral("[Nearby] 藍牙不可用，連線數：") + QString::number(pipes.size()));
    if (wasRequested) scheduleRebuild(now());
    for (const auto& pipe : pipes) {
        if (NearbyPipeSink* s = sink()) s->pipeClosed(pipe);
    }
}

void NearbyPeripheral::beginPublish()
{
    if (m_power != NearbyBlePower::poweredOn || m_publishRequested || !m_adapter) return;
    // Recorded before the publish call, so an answer arriving during that call is recognised, and
    // a repeated poweredOn does not publish twice.
    m_publishRequested = true;
    m_publishSinceMs = now();
    m_serviceAdded = false;
    m_psm = Psm{Psm::State::pending, 0};
    m_adapter->publish(m_identifiers);
}

void NearbyPeripheral::onServiceAdded(bool ok)
{
    if (!m_publishRequested || m_serviceAdded) return;
    if (ok) {
        m_serviceAdded = true;
        m_publishBackoffMs = initialBackoffMs;
        syncAdvertising();
        return;
    }
    logWarning(QStringLiteral("[Nearby] GATT 服務加入失敗，稍後重建"));
    scheduleRebuild(now() + quint64(m_publishBackoffMs));
    growPublishBackoff();
}

void NearbyPeripheral::onL2capPublished(std::optional<quint16> psm)
{
    // A PSM of 0 counts as a failure, since readReply uses 0 to say that there is no channel.
    const bool usable = psm && *psm != 0;
    if (m_psm.state == Psm::State::pending) {
        if (usable) {
            m_psm = Psm{Psm::State::published, *psm};
        } else {
            m_psm = Psm{Psm::State::failed, 0};
            logInfo(QStringLiteral("[Nearby] L2CAP 未發布，改由 GATT 承載"));
        }
        syncAdvertising();
        return;
    }
    // A late answer after the fallback, or a repeated one: the channel is not wanted.
    if (usable && m_publishRequested && m_adapter) m_adapter->withdrawL2cap();
}

NearbyBleReply NearbyPeripheral::readReply(bool isPsm, int offset) const
{
    if (!isPsm) return NearbyBleReply::ofError(NearbyBleAttError::readNotPermitted);
    const quint16 psm = m_psm.state == Psm::State::published ? m_psm.value : 0;
    QByteArray value;
    // A PSM of 0x0081 gives the bytes 81 00. Offset 1 returns only 00, offset 2 returns an empty
    // value, and 3 is an error.
    value.append(char(psm & 0xFF)).append(char(psm >> 8));  // little-endian
    if (offset < 0 || offset > 2) return NearbyBleReply::ofError(NearbyBleAttError::invalidOffset);
    return NearbyBleReply::ofValue(value.mid(offset));
}

// ---- advertising -------------------------------------------------------------------------

void NearbyPeripheral::syncAdvertising()
{
    if (!m_adapter || !m_identifiers.contains(NearbyBleLabel::service)) return;
    // Waits until the L2CAP question is settled either way, so that a central drawn by the
    // advertisement reads the final PSM.
    const bool ready = m_wantAdvertising && m_power == NearbyBlePower::poweredOn && m_serviceAdded &&
                       (m_psm.state == Psm::State::published || m_psm.state == Psm::State::failed);
    using S = Advertising::State;
    switch (m_advertising.state) {
    case S::off:
        if (ready) {
            m_adapter->startAdvertising(m_identifiers.value(NearbyBleLabel::service));
            m_advertising = Advertising{S::starting, now()};
        }
        break;
    case S::starting:
    case S::on:
        if (!ready) {
            m_adapter->stopAdvertising();
            m_advertising = Advertising{};
        }
        break;
    case S::failed:
        // While still ready, the failed state stays until tick finds the retry time reached.
        // Losing readiness cancels that wait, so advertising can start at once when readiness
        // returns.
        if (!ready) m_advertising = Advertising{};
        break;
    }
}

void NearbyPeripheral::checkAdvertising(bool failed)
{
    using S = Advertising::State;
    if (!m_adapter || m_advertising.state == S::failed || m_advertising.state == S::off) return;
    if (m_adapter->isAdvertising()) {
        if (m_advertising.state != S::on) {
            m_advertising = Advertising{S::on, 0};
            m_advertiseBackoffMs = initialBackoffMs;
        }
        return;
    }
    // Starting without a reported failure is left to the time limit in tick. Once on, a stop
    // counts as a loss even if no event reported it.
    if (failed || m_advertising.state == S::on) {
        logWarning(QStringLiteral("[Nearby] 廣播沒有在進行，稍後重試"));
        retryAdvertising();
    }
}

// Uses its own delay, separate from the publish delay: 2 seconds at first, doubling up to 60, and
// reset once advertising is confirmed.
void NearbyPeripheral::retryAdvertising()
{
    if (m_adapter) m_adapter->stopAdvertising();
    m_advertising = Advertising{Advertising::State::failed, now() + quint64(m_advertiseBackoffMs)};
    m_advertiseBackoffMs = std::min(m_advertiseBackoffMs * 2, maxBackoffMs);
}

// ---- the periodic step -------------------------------------------------------------------

void NearbyPeripheral::tick()
{
    m_retired.clear();
    const quint64 t = now();
    if (!m_adapter) {
        if (m_rebuildAtMs && t >= *m_rebuildAtMs) build();
        return;
    }
    // Only unsettled power times out. An adapter built at 1000 ms with no power report is given up
    // at the first tick from 11000 ms on; states such as poweredOff are waited out without limit.
    if (isUnsettled(m_power) && t >= m_powerSinceMs + platformWaitMs) {
        logWarning(QStringLiteral("[Nearby] 等不到藍牙狀態，稍後重建"));
        scheduleRebuild(t + quint64(m_publishBackoffMs));
        growPublishBackoff();
        return;
    }
    if (m_publishRequested && !m_serviceAdded && t >= m_publishSinceMs + platformWaitMs) {
        logWarning(QStringLiteral("[Nearby] 等不到服務加入的結果，稍後重建"));
        scheduleRebuild(t + quint64(m_publishBackoffMs));
        growPublishBackoff();
        return;
    }
    // Shares its start time with the service wait. If publishing began at 5000 ms and the service
    // was added at 14000, the channel is given up from 15000 on.
    if (m_psm.state == Psm::State::pending && m_serviceAdded && t >= m_publishSinceMs + platformWaitMs) {
        m_psm = Psm{Psm::State::failed, 0};
        logInfo(QStringLiteral("[Nearby] 等不到 L2CAP 發布的結果，改由 GATT 承載"));
        syncAdvertising();
    }
    using S = Advertising::State;
    switch (m_advertising.state) {
    case S::failed:
        if (t >= m_advertising.atMs) {
            m_advertising = Advertising{};
            syncAdvertising();
        }
        break;
    case S::on: checkAdvertising(false); break;
    case S::starting:
        if (m_adapter->isAdvertising()) {
            checkAdvertising(false);
        } else if (t >= m_advertising.atMs + platformWaitMs) {
            logWarning(QStringLiteral("[Nearby] 等不到廣播啟動的結果，稍後重試"));
            retryAdvertising();
        }
        break;
    case S::off: break;
    }
    // The copy keeps the loop valid while pump and finishClose erase links. m_adapter is checked
    // again for each link because the previous one may have led to a teardown.
    const auto copy = m_links;
    for (const auto& l : copy) {
        if (!m_adapter) return;
        // A closing link has 10 seconds to send its remaining bytes; after that they are dropped.
        if (l->closing && t >= l->closingSinceMs + platformWaitMs) {
            finishClose(l);
            continue;
        }
        if (l->buffered > 0 || l->closing) pump(l);
    }
}

// ---- links -------------------------------------------------------------------------------

std::shared_ptr<NearbyPeripheral::Link> NearbyPeripheral::link(const LinkKind& kind) const
{
    for (const auto& l : m_links)
        if (l->kind == kind) return l;
    return nullptr;
}

std::shared_ptr<NearbyPeripheral::Link> NearbyPeripheral::linkOf(const NearbyBlePipe* pipe) const
{
    for (const auto& l : m_links)
        if (l->pipe.get() == pipe) return l;
    return nullptr;
}

bool NearbyPeripheral::isLive(const NearbyBlePipe* pipe) const
{
    return m_token && *m_token == pipe->token() && linkOf(pipe) != nullptr;
}

// Refuses a central or channel that already has a link. When both places are taken, a link that is
// already closing gives way to the new one.
NearbyBleReply NearbyPeripheral::admit(const LinkKind& kind, int maxUpdate, quint64 generation, quint64 serial)
{
    if (!m_serviceAdded || link(kind)) return NearbyBleReply::reject();
    if (int(m_links.size()) >= maxLinks) {
        const auto closing = std::find_if(m_links.begin(), m_links.end(), [](const auto& l) { return l->closing; });
        if (closing == m_links.end()) return NearbyBleReply::reject();
        finishClose(*closing);  // its unsent bytes are dropped
    }
    auto l = std::make_shared<Link>();
    l->kind = kind;
    // An update length of 185 is used as it is, 0 becomes 20 and 600 becomes 512.
    l->segmentMax = kind.isGatt ? std::clamp(maxUpdate, gattSegmentMin, gattSegmentMax) : l2capSegmentMax;
    l->pipe = std::make_shared<NearbyBlePipe>(this, NearbyBleToken{generation, serial});
    m_links.push_back(l);
    const std::shared_ptr<NearbyBlePipe> pipe = l->pipe;
    // The link is already in m_links, so the sink can send on the pipe from within this call.
    if (NearbyPipeSink* s = sink()) s->pipeOpened(pipe, generation);
    // The sink may have closed the new pipe at once; the adapter then drops the central.
    return link(kind) == l ? NearbyBleReply::accept() : NearbyBleReply::reject();
}

// Checks the whole batch before delivering, as a delivery may change the links. A refused write
// does not hold back the others, and the reply carries the last error found.
NearbyBleReply NearbyPeripheral::receiveWrites(const QList<NearbyBleWrite>& writes)
{
    NearbyBleReply answer = NearbyBleReply::accept();
    std::vector<std::pair<std::shared_ptr<NearbyBlePipe>, QByteArray>> deliveries;
    for (const auto& w : writes) {
        if (!w.toS2a) {
            answer = NearbyBleReply::ofError(NearbyBleAttError::writeNotPermitted);
            continue;
        }
        if (w.offset != 0) {
            answer = NearbyBleReply::ofError(NearbyBleAttError::invalidOffset);
            continue;
        }
        if (w.value.size() > gattSegmentMax) {
            answer = NearbyBleReply::ofError(NearbyBleAttError::invalidAttributeValueLength);
            continue;
        }
        if (w.value.isEmpty()) continue;
        const auto l = link(LinkKind::gatt(w.peer));
        if (!l || l->closing) continue;  // writes of centrals without a link are ignored
        deliveries.emplace_back(l->pipe, w.value);
    }
    for (const auto& [pipe, value] : deliveries) {
        NearbyPipeSink* s = sink();
        // Checked for each delivery because the sink may have stopped the peripheral while
        // handling an earlier one.
        if (!m_token || !(*m_token == pipe->token()) || m_token->generation != m_generation->current || !s) continue;
        s->pipeReceived(pipe, value);
    }
    return answer;
}

void NearbyPeripheral::l2capReadable(int channel)
{
    const auto l = link(LinkKind::l2cap(channel));
    if (!l || !m_adapter) return;
    // Read even when the link is closing or broken, so the end of the channel is noticed; such
    // bytes are then discarded. No value means the channel is lost, an empty one that nothing is
    // waiting.
    const auto bytes = m_adapter->read(channel, l2capSegmentMax);
    if (!bytes) {
        linkLost(l->kind);
        return;
    }
    if (bytes->isEmpty() || l->closing || l->broken) return;
    if (NearbyPipeSink* s = sink()) s->pipeReceived(l->pipe, *bytes);
}

// The link is removed before the sink is told, so the pipe is already dead inside pipeClosed. A
// pipe closed from this side gets no such call.
void NearbyPeripheral::linkLost(const LinkKind& kind)
{
    const auto l = link(kind);
    if (!l) return;
    m_links.erase(std::find(m_links.begin(), m_links.end(), l));
    releaseInAdapter(*l);
    if (!l->closing) {
        if (NearbyPipeSink* s = sink()) s->pipeClosed(l->pipe);
    }
}

void NearbyPeripheral::releaseInAdapter(const Link& link)
{
    if (!m_adapter) return;
    if (link.kind.isGatt)
        m_adapter->forget(link.kind.peer);
    else
        m_adapter->closeChannel(link.kind.channel);
}

// Ends a link that was closed from this side, so the sink is not called. A second call finds the
// link gone and does nothing.
void NearbyPeripheral::finishClose(std::shared_ptr<Link> l)
{
    const auto it = std::find(m_links.begin(), m_links.end(), l);
    if (it == m_links.end()) return;
    m_links.erase(it);
    releaseInAdapter(*l);
}

// The link keeps its place in m_links until the channel ends or the pipe is closed. Later sends
// are ignored, and with nothing buffered a close finishes at once.
void NearbyPeripheral::markBroken(Link& l)
{
    l.broken = true;
    l.backlog.clear();
    l.headOffset = 0;
    l.buffered = 0;
    logWarning(QStringLiteral("[Nearby] L2CAP 寫入出錯"));
}

void NearbyPeripheral::pump(const std::shared_ptr<Link>& l)
{
    if (!m_adapter) return;
    // Reached when a write error emptied the backlog of a link that was already closing.
    if (l->buffered == 0 && l->closing) {
        finishClose(l);
        return;
    }
    while (l->buffered > 0 && m_adapter) {
        const QByteArray segment = l->segment();
        qint64 sent = 0;
        if (l->kind.isGatt) {
            // A notification is taken whole or not at all. A refused segment stays in the backlog
            // until readyToUpdate or the next tick.
            if (!m_adapter->notify(segment, l->kind.peer)) return;
            sent = segment.size();
        } else {
            const auto written = m_adapter->write(l->kind.channel, segment);
            if (!written) {
                markBroken(*l);
                return;
            }
            // A channel may take part of a segment: if 4096 of 16408 bytes are written, the next
            // segment starts at byte 4096. The limit keeps consume within what is buffered.
            sent = std::min<qint64>(segment.size(), *written);
        }
        if (sent <= 0) return;
        l->consume(sent);
        if (l->buffered == 0 && l->closing) {
            finishClose(l);
            return;
        }
    }
}

// Sends at once as far as the adapter accepts; the rest stays counted in buffered. Bytes for a
// dead, closing or broken link are dropped silently.
void NearbyPeripheral::pipeSend(const NearbyBlePipe* pipe, const QByteArray& bytes)
{
    if (bytes.isEmpty() || !isLive(pipe)) return;
    const auto l = linkOf(pipe);
    if (l->closing || l->broken) return;
    l->backlog.push_back(bytes);
    l->buffered += bytes.size();
    pump(l);
}

qint64 NearbyPeripheral::pipeBuffered(const NearbyBlePipe* pipe) const
{
    if (!isLive(pipe)) return 0;
    return linkOf(pipe)->buffered;
}

// Closes at once if nothing is buffered. Otherwise pump finishes the link after its last byte,
// while incoming bytes are already ignored.
void NearbyPeripheral::pipeClose(const NearbyBlePipe* pipe)
{
    if (!isLive(pipe)) return;
    const auto l = linkOf(pipe);
    if (l->closing) return;
    l->closing = true;
    l->closingSinceMs = now();
    if (l->buffered == 0) finishClose(l);
}

#include "moc_NearbyPeripheral.cpp"
