#pragma once

// Test rig of the Nearby manager and peripheral: a fake Bluetooth adapter (the radio is not
// ours) whose state outlives the adapter objects, and the phone's end of a session built from
// the real protocol, answering over that fake radio.

#include "Nearby/NearbyBleAdapter.h"
#include "Nearby/NearbyMgr.h"
#include "Nearby/NearbyPeripheral.h"
#include "NearbyProtocol/NearbyChannel.h"
#include "NearbyProtocol/NearbyKpsBridge.h"

#include "TestSupport.h"

#include <QMap>
#include <QStringList>

#include <sodium.h>

#include <functional>
#include <memory>
#include <optional>

namespace nearbytest {

inline const QString kAppId = QStringLiteral("7");
inline const QString kSafeId = QStringLiteral("safe-1C9E");
inline const QByteArray kBootId = QByteArray(16, '\xB0');

inline NearbyBleIdentifiers identifiers(const QString& tag = QStringLiteral("a"))
{
    NearbyBleIdentifiers ids;
    int i = 0;
    for (NearbyBleLabel l : nearbyBleAllLabels())
        ids.insert(l, QStringLiteral("0000000%1-%2-4000-8000-000000000000").arg(++i).arg(tag.repeated(4)));
    return ids;
}

// How many system-log records end with `message`.
inline int logged(const mvtest::LogCapture& logs, const QString& message)
{
    int n = 0;
    for (const auto& r : logs.records())
        if (r.full.endsWith(message)) ++n;
    return n;
}

inline NearbyBlePeer peer(int n) { return NearbyBlePeer{QUuid(quint32(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)}; }

// Everything the fake radio saw and will answer; shared by every adapter the peripheral builds.
struct FakeBle {
    struct Adapter {
        NearbyBleToken token;
        NearbyBleAdapter::Handler handler;
        bool shutDown = false;
    };
    std::vector<std::shared_ptr<Adapter>> adapters;
    QStringList calls;
    bool advertising = false;                 // what isAdvertising reports
    bool notifyOk = true;                     // whether the platform queue takes a notification
    std::optional<qint64> writeRoom;          // bytes the L2CAP stream takes now (nothing: all)
    bool writeFails = false;
    QMap<int, QByteArray> inbox;              // phone -> Mac, per channel
    QSet<int> ended;                          // channels whose stream has ended
    QMap<int, QList<QByteArray>> written;     // Mac -> phone, per L2CAP channel, per write
    QMap<QUuid, QList<QByteArray>> notified;  // Mac -> phone, per GATT central, per notification

    std::shared_ptr<Adapter> current() const { return adapters.empty() ? nullptr : adapters.back(); }
    NearbyBleReply raise(const NearbyBleEvent& e) const
    {
        const auto a = current();
        return a ? a->handler(a->token.generation, a->token.serial, e) : NearbyBleReply::reject();
    }
    NearbyAdapterFactory factory();
};

class FakeAdapter final : public NearbyBleAdapter {
public:
    FakeAdapter(FakeBle* ble, std::shared_ptr<FakeBle::Adapter> self) : m_ble(ble), m_self(std::move(self)) {}
    void publish(const NearbyBleIdentifiers& ids) override { m_ble->calls << QStringLiteral("publish %1").arg(ids.size()); }
    void startAdvertising(const QString& uuid) override { m_ble->calls << QStringLiteral("startAdvertising ") + uuid; }
    void stopAdvertising() override { m_ble->calls << QStringLiteral("stopAdvertising"); }
    bool isAdvertising() const override { return m_ble->advertising; }
    bool notify(const QByteArray& bytes, const NearbyBlePeer& to) override
    {
        if (!m_ble->notifyOk) return false;
        m_ble->notified[to.id] << bytes;
        return true;
    }
    std::optional<QByteArray> read(int channel, int maxLength) override
    {
        if (m_ble->ended.contains(channel)) return std::nullopt;
        QByteArray& in = m_ble->inbox[channel];
        const QByteArray out = in.left(maxLength);
        in.remove(0, out.size());
        return out;
    }
    std::optional<qint64> write(int channel, const QByteArray& bytes) override
    {
        if (m_ble->writeFails) return std::nullopt;
        const qint64 n = m_ble->writeRoom ? std::min<qint64>(*m_ble->writeRoom, bytes.size()) : bytes.size();
        if (m_ble->writeRoom) *m_ble->writeRoom -= n;
        if (n > 0) m_ble->written[channel] << bytes.left(qsizetype(n));
        return n;
    }
    void closeChannel(int channel) override { m_ble->calls << QStringLiteral("closeChannel %1").arg(channel); }
    void forget(const NearbyBlePeer& p) override { m_ble->calls << QStringLiteral("forget %1").arg(p.id.data1); }
    void withdrawL2cap() override { m_ble->calls << QStringLiteral("withdrawL2cap"); }
    void shutdown() override
    {
        m_self->shutDown = true;
        m_ble->calls << QStringLiteral("shutdown");
    }

private:
    FakeBle* m_ble;
    std::shared_ptr<FakeBle::Adapter> m_self;
};

inline NearbyAdapterFactory FakeBle::factory()
{
    return [this](quint64 generation, quint64 serial, NearbyBleAdapter::Handler handler) {
        auto a = std::make_shared<Adapter>(Adapter{{generation, serial}, std::move(handler), false});
        adapters.push_back(a);
        return std::make_unique<FakeAdapter>(this, a);
    };
}

// Fixed key pairs of the Mac and the phone, so that both ends derive the same pairing key.
struct PairKeys {
    SecretBytes macSk;
    SecretBytes phoneSk;
    QByteArray macPk, phonePk;
    PairKeys() : macSk(32), phoneSk(32)
    {
        for (int i = 0; i < 32; ++i) {
            macSk.data()[i] = static_cast<unsigned char>(11 + i * 7);
            phoneSk.data()[i] = static_cast<unsigned char>(91 + i * 7);
        }
        macPk = pub(macSk);
        phonePk = pub(phoneSk);
    }
    static QByteArray pub(const SecretBytes& sk)
    {
        QByteArray pk(32, '\0');
        crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pk.data()), sk.data());
        return pk;
    }
    std::shared_ptr<NearbySession> macSession(std::shared_ptr<NearbyGeneration> g, quint64 nowMs) const
    {
        return NearbySession::create(NearbyRole::ap, std::move(g), kAppId, kSafeId, std::nullopt, std::nullopt,
                                     NearbyEphemeral::random(), phonePk, macSk, nowMs);
    }
};

// The phone's end of one session: a real safe-role channel. `answer` makes the reply inner
// message (header "from", body) of each request; unset, requests stay unanswered.
class Phone {
public:
    using Answer = std::function<std::optional<std::pair<QByteArray, QList<QByteArray>>>(const NearbyInner& request,
                                                                                        const QList<QByteArray>& raw)>;
    Phone(const QByteArray& macPk, const SecretBytes& phoneSk, quint64 nowMs, const QString& appId = kAppId,
          const QString& safeId = kSafeId)
        : generation(std::make_shared<NearbyGeneration>())
    {
        auto session = NearbySession::create(NearbyRole::safe, generation, appId, safeId, kBootId, QByteArray(16, '\xE0'),
                                             NearbyEphemeral::random(), macPk, phoneSk, nowMs);
        channel = std::make_unique<NearbyChannel>(session, 60'000);
    }
    // Bytes from the Mac; gives the phone's bytes back.
    QList<QByteArray> exchange(quint64 nowMs, const QList<QByteArray>& fromMac)
    {
        for (const auto& b : fromMac) channel->step(nowMs, b);
        channel->step(nowMs);
        for (const auto& e : channel->takeEvents()) {
            if (e.kind != NearbyChannelEvent::Kind::message || !e.message || !e.inner) continue;
            requests << *e.inner;
            if (!answer) continue;
            if (const auto reply = answer(*e.inner, e.message->raw))
                channel->send(NearbyAppMessage::resp(e.message->reqId, reply->first, reply->second), nowMs);
        }
        channel->step(nowMs);
        return channel->session().takeOutgoing(nowMs);
    }
    void push(const QString& action, const NearbyValue& body, quint64 nowMs)
    {
        channel->send(NearbyAppMessage::push(replyInner(action, body), {}), nowMs);
    }
    static QByteArray replyInner(const QString& action, const NearbyValue& body)
    {
        return NearbyValue::mapOf({{QStringLiteral("header"), NearbyValue::mapOf({{QStringLiteral("from"), NearbyValue::str(action)},
                                                                                  {QStringLiteral("ts"), NearbyValue::integer(5)}})},
                                   {QStringLiteral("body"), body}})
            .encode();
    }
    NearbySessionState state() { return channel->session().state(); }

    std::shared_ptr<NearbyGeneration> generation;
    std::unique_ptr<NearbyChannel> channel;
    Answer answer;
    QList<NearbyInner> requests;
};

// Carries bytes both ways over L2CAP channel `ch` until both ends are quiet.
inline void pumpL2cap(FakeBle& ble, Phone& phone, int ch, quint64 now)
{
    for (int i = 0; i < 200; ++i) {
        const QList<QByteArray> fromMac = ble.written.take(ch);
        const QList<QByteArray> fromPhone = phone.exchange(now, fromMac);
        if (fromMac.isEmpty() && fromPhone.isEmpty()) return;
        for (const auto& b : fromPhone) {
            ble.inbox[ch] += b;
            while (!ble.inbox[ch].isEmpty()) {
                const qsizetype before = ble.inbox[ch].size();
                ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capReadable, ch));
                if (ble.inbox[ch].size() == before) break;  // nobody reads this channel
            }
        }
    }
}

// A manager and a peripheral over the fake radio, on a time that tests move by hand.
struct Rig {
    PairKeys keys;
    FakeBle ble;
    quint64 now = 1'000;
    bool enabled = true;
    bool hasIdentifiers = true;
    QList<bool> saved;
    QList<bool> ticking;
    QList<std::pair<QByteArray, QList<QByteArray>>> pushes;
    int probes = 0;
    std::unique_ptr<NearbyMgr> mgr;
    std::unique_ptr<NearbyPeripheral> peripheral;

    explicit Rig(bool attach = true)
    {
        NearbyMgrDeps d;
        d.loadEnabled = [this] { return enabled; };
        d.saveEnabled = [this](bool on) { saved << on; };
        d.identifiers = [this]() -> std::optional<NearbyBleIdentifiers> {
            if (!hasIdentifiers) return std::nullopt;
            return nearbytest::identifiers();
        };
        d.makeSession = [this](std::shared_ptr<NearbyGeneration> g, quint64 t) { return keys.macSession(std::move(g), t); };
        d.nowMs = [this] { return now; };
        d.unixSeconds = [] { return qint64(1'700'000'000); };
        d.requestIdleTimeoutMs = 60'000;
        d.deliverPush = [this](const QByteArray& inner, const QList<QByteArray>& raw) { pushes << std::pair{inner, raw}; };
        d.tickingChanged = [this](bool on) { ticking << on; };
        d.probeServer = [this]() -> QCoro::Task<void> {
            ++probes;
            co_return;
        };
        mgr = std::make_unique<NearbyMgr>(std::move(d));
        peripheral = std::make_unique<NearbyPeripheral>(mgr->generation(), [this] { return now; }, ble.factory());
        peripheral->setSink(mgr.get(), mgr.get());
        if (attach) mgr->attachTransport(peripheral.get());
    }

    // Server unreachable, peripheral powered and published (L2CAP PSM 0x0081 unless GATT only).
    void bringUp(bool withL2cap = true)
    {
        mgr->setHttpOffline(true);
        ble.raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
        ble.raise(NearbyBleEvent::ofServiceAdded(true));
        ble.raise(NearbyBleEvent::ofL2capPublished(withL2cap ? std::optional<quint16>(0x0081) : std::nullopt));
    }

    std::unique_ptr<Phone> newPhone() { return std::make_unique<Phone>(keys.macPk, keys.phoneSk, now); }

    void pumpL2cap(Phone& phone, int ch) { nearbytest::pumpL2cap(ble, phone, ch, now); }
    // The same over GATT: notifications to `who`, writes (at most 512 bytes each) from it.
    void pumpGatt(Phone& phone, const NearbyBlePeer& who)
    {
        for (int i = 0; i < 200; ++i) {
            const QList<QByteArray> fromMac = ble.notified.take(who.id);
            const QList<QByteArray> fromPhone = phone.exchange(now, fromMac);
            if (fromMac.isEmpty() && fromPhone.isEmpty()) return;
            for (const auto& b : fromPhone)
                for (qsizetype at = 0; at < b.size(); at += 512)
                    ble.raise(NearbyBleEvent::ofWrites({NearbyBleWrite{who, true, 0, b.mid(at, 512)}}));
        }
    }
    // A phone that opened L2CAP channel `ch` and completed its handshake.
    std::unique_ptr<Phone> connectL2cap(int ch)
    {
        auto phone = newPhone();
        ble.raise(NearbyBleEvent::ofChannel(NearbyBleEvent::Kind::l2capOpened, ch));
        pumpL2cap(*phone, ch);
        return phone;
    }
};

// Runs a task on the event loop until it ends.
template <class T>
std::optional<T> run(QCoro::Task<T> task, const std::function<void()>& between = {})
{
    std::optional<T> out;
    auto wrapper = [](QCoro::Task<T> t, std::optional<T>& o) -> QCoro::Task<void> { o.emplace(co_await std::move(t)); };
    auto w = wrapper(std::move(task), out);
    mvtest::runUntil(
        [&] {
            if (!out && between) between();
            return out.has_value();
        },
        5000);
    return out;
}

// Starts a task; its result lands in `out` when it ends.
template <class T>
QCoro::Task<void> store(QCoro::Task<T> task, std::optional<T>& out)
{
    out.emplace(co_await std::move(task));
}

inline NearbyValue okBody(int ver) { return NearbyValue::mapOf({{QStringLiteral("ver"), NearbyValue::integer(ver)}}); }

}  // namespace nearbytest
