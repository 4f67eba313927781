#pragma once

// Shared fixtures: fixed key pairs for the Mac and the phone, sessions of both roles built on
// them, and an in-memory pipe that carries each side's outgoing bytes to the other.

#include "NearbyProtocol/NearbyChannel.h"
#include "NearbyProtocol/NearbySession.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sodium.h>

#include <functional>
#include <optional>
#include <memory>

namespace nbtest {

// The failure a call throws, or nothing when it returns.
template <typename F>
std::optional<NearbyFailure> failureOf(F&& f)
{
    try {
        f();
    } catch (const NearbyError& e) {
        return e.failure();
    }
    return std::nullopt;
}

inline QByteArray filled(int n, char c) { return QByteArray(n, c); }

inline SecretBytes secret(int n, unsigned char seed)
{
    SecretBytes s{std::size_t(n)};
    for (int i = 0; i < n; ++i)
        s.data()[i] = static_cast<unsigned char>(seed + i * 7);
    return s;
}

inline QByteArray publicKeyOf(const SecretBytes& sk)
{
    QByteArray pk(32, '\0');
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pk.data()), sk.data());
    return pk;
}

inline NearbyEphemeral ephemeral(unsigned char seed)
{
    return NearbyEphemeral{secret(32, seed), secret(32, static_cast<unsigned char>(seed + 1)),
                           secret(32, static_cast<unsigned char>(seed + 2))};
}

struct Keys {
    SecretBytes macSk = secret(32, 11);
    SecretBytes phoneSk = secret(32, 91);
    QByteArray macPk = publicKeyOf(macSk);
    QByteArray phonePk = publicKeyOf(phoneSk);
};

inline const QString kAppId = QStringLiteral("app-7F3A");
inline const QString kSafeId = QStringLiteral("safe-1C9E");
inline const QByteArray kBootId = QByteArray(16, '\xB0');
inline const QByteArray kDataEpoch = QByteArray(16, '\xE0');

struct Pair {
    std::shared_ptr<NearbyGeneration> generation = std::make_shared<NearbyGeneration>();
    std::shared_ptr<NearbySession> ap;
    std::shared_ptr<NearbySession> safe;
};

struct PairOptions {
    QString apAppId = kAppId, apSafeId = kSafeId, safeAppId = kAppId, safeSafeId = kSafeId;
    bool wrongPhoneKey = false;  // the phone holds another secret key: a different pairing key
    bool randomEphemeral = false;
};

inline Pair makePair(quint64 nowMs, const PairOptions& o = {})
{
    Keys k;
    Pair p;
    p.ap = NearbySession::create(NearbyRole::ap, p.generation, o.apAppId, o.apSafeId, std::nullopt, std::nullopt,
                                 o.randomEphemeral ? NearbyEphemeral::random() : ephemeral(1), k.phonePk, k.macSk,
                                 nowMs);
    const SecretBytes phoneSk = o.wrongPhoneKey ? secret(32, 200) : k.phoneSk;
    p.safe = NearbySession::create(NearbyRole::safe, p.generation, o.safeAppId, o.safeSafeId, kBootId, kDataEpoch,
                                   o.randomEphemeral ? NearbyEphemeral::random() : ephemeral(101), k.macPk, phoneSk,
                                   nowMs);
    return p;
}

// Moves every queued unit from `from` into `to`; gives the number of units moved.
inline int transfer(NearbySession& from, NearbySession& to, quint64 nowMs)
{
    const QList<QByteArray> units = from.takeOutgoing(nowMs);
    for (const auto& u : units)
        to.receive(u, nowMs);
    return int(units.size());
}

// Pumps both directions until neither side has anything to send.
inline void pump(NearbySession& a, NearbySession& b, quint64 nowMs)
{
    for (int i = 0; i < 20; ++i) {
        const int moved = transfer(a, b, nowMs) + transfer(b, a, nowMs);
        if (moved == 0)
            return;
    }
}

inline Pair establishedPair(quint64 nowMs, const PairOptions& o = {})
{
    Pair p = makePair(nowMs, o);
    pump(*p.ap, *p.safe, nowMs);
    return p;
}

// Two channels over a wired pair of sessions.
struct ChannelPair {
    Pair sessions;
    std::unique_ptr<NearbyChannel> mac;
    std::unique_ptr<NearbyChannel> phone;

    // One round: each side's outgoing bytes are stepped into the other channel.
    void pump(quint64 nowMs)
    {
        for (int i = 0; i < 2000; ++i) {
            int moved = 0;
            for (const auto& u : mac->session().takeOutgoing(nowMs)) {
                phone->step(nowMs, u);
                ++moved;
            }
            for (const auto& u : phone->session().takeOutgoing(nowMs)) {
                mac->step(nowMs, u);
                ++moved;
            }
            if (moved == 0)
                return;
        }
    }
};

inline ChannelPair channelPair(quint64 nowMs, quint64 idleTimeoutMs = 60'000)
{
    ChannelPair c;
    c.sessions = makePair(nowMs);
    c.mac = std::make_unique<NearbyChannel>(c.sessions.ap, idleTimeoutMs);
    c.phone = std::make_unique<NearbyChannel>(c.sessions.safe, idleTimeoutMs);
    c.pump(nowMs);
    return c;
}

inline QString hexOf(const QByteArray& b) { return QString::fromLatin1(b.toHex()); }

}  // namespace nbtest
