/*
 * Runs the Mac's session (ap) and the phone's (safe) against each other in memory, from the
 * handshake to each way a session can end. Bytes move only when a test takes them from one side's
 * takeOutgoing() and hands them to the other's receive(), directly or through transfer() and
 * pump(), so a test can stop at any step, change a record or put its own in place. Both salts go
 * first, then hello, reply and a finished record from each side, after which data may flow. Time
 * is an argument of these calls, so timeouts need no real waiting. Forger and seal() make records
 * that pass authentication, which lets the later checks be reached.
 */
#include "NearbyProtocol/NearbyPrimitives.h"
#include "NearbyProtocol/NearbySession.h"

#include "NearbyTestKit.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

using V = NearbyValue;
using R = NearbyEndReason;
using nbtest::Pair;
using nbtest::secret;

quint64 now(mvtest::VirtualClockScope& clock) { return quint64(clock->nowMs()); }

// Plays one side of the handshake by hand: knows the pairing key and both salts, so it can seal
// records the real peer accepts up to the point under test.
struct Forger {
    SecretBytes kPair;
    // Both must be filled in from the running session before hsKey() is called, since they are
    // part of the key.
    QByteArray saltA, saltS;
    QByteArray appId = nbtest::kAppId.toUtf8(), safeId = nbtest::kSafeId.toUtf8();

    Forger()
    {
        nbtest::Keys k;
        // The key is derived from the phone's public and the Mac's secret key. The phone reaches
        // the same value from the opposite halves, so this one key serves to forge for either
        // side.
        kPair = nearbyPairKey(k.phonePk, k.macSk);
    }
    // A 32-byte BLAKE2b hash keyed with the pairing key. The direction is part of the input, so
    // hello and reply use different keys, and a different salt or id on either side changes both.
    SecretBytes hsKey(NearbyDirection d) const
    {
        return nearbyBlake2b(nearbyLabelledEncoding("mv-nb-hs-v2", {V::uint(quint8(d)), V::bin(saltA), V::bin(saltS),
                                                                    V::str(appId), V::str(safeId)}),
                             32, &kPair);
    }
};

// The counter must be the one the receiver expects next, otherwise the record fails authentication
// before its content is looked at.
QByteArray seal(const SecretBytes& key, quint64 counter, NearbyRecordType type, const QByteArray& body)
{
    return nearbySealRecord(key, counter, type, body, 3).wire();
}

// Without changes this is a well-formed reply. A change replaces the value of a key that is
// already there; a name that is not in the list has no effect.
QByteArray replyBody(const std::vector<std::pair<QString, V>>& changes = {})
{
    std::vector<std::pair<QString, V>> pairs = {{"v", V::uint(1)},
                                                {"eS_pk", V::bin(QByteArray(32, 9))},
                                                {"nS", V::bin(QByteArray(32, 8))},
                                                {"boot_id", V::bin(QByteArray(16, 7))},
                                                {"data_epoch", V::bin(QByteArray(16, 6))}};
    for (const auto& [k, v] : changes)
        for (auto& p : pairs)
            if (p.first == k)
                p.second = v;
    return V::mapOf(pairs).encode();
}

// The body alone claims this Safe id. The key it is sealed under is chosen separately, so the two
// can disagree.
QByteArray helloBody(const QByteArray& safeId)
{
    return V::mapOf({{"v", V::uint(1)},
                     {"app_id", V::str(nbtest::kAppId)},
                     {"safe_id", V::str(safeId)},
                     {"eA_pk", V::bin(QByteArray(32, 3))},
                     {"nA", V::bin(QByteArray(32, 4))}})
        .encode();
}

// The ap and safe sessions stepped to the point where the Mac has read the reply and queued its
// finished (not yet delivered): the phone waits for it.
struct HalfWay {
    Pair p;
    // Taken out of the Mac's queue and not delivered, so a test can send another record in its
    // place.
    QByteArray apFinished;
};

HalfWay halfWay(quint64 t)
{
    HalfWay h{nbtest::makePair(t), {}};
    nbtest::transfer(*h.p.ap, *h.p.safe, t);    // ap salt
    nbtest::transfer(*h.p.safe, *h.p.ap, t);    // phone salt -> ap queues hello
    nbtest::transfer(*h.p.ap, *h.p.safe, t);    // hello -> phone queues reply
    nbtest::transfer(*h.p.safe, *h.p.ap, t);    // reply -> ap queues finished
    const auto out = h.p.ap->takeOutgoing(t);
    // EXPECT, because a gtest ASSERT cannot be used in a function that returns a value. value(0)
    // then gives an empty array and not an access out of range if nothing was queued.
    EXPECT_EQ(out.size(), 1);
    h.apFinished = out.value(0);
    return h;
}

TEST(NearbySession, HandshakeEstablishesBothRolesWithCrossedKeys)
{
    mvtest::VirtualClockScope clock;
    const quint64 t = now(clock);
    Pair p = nbtest::makePair(t);
    const auto apFirst = p.ap->takeOutgoing(t);
    ASSERT_EQ(apFirst.size(), 1);
    // The salt travels as 32 bare bytes, outside any record.
    EXPECT_EQ(apFirst[0].size(), 32);
    EXPECT_TRUE(p.ap->takeOutgoing(t).isEmpty());  // nothing before the phone's salt
    for (const auto& u : apFirst)
        p.safe->receive(u, t);
    const auto phoneFirst = p.safe->takeOutgoing(t);
    ASSERT_EQ(phoneFirst.size(), 1);
    p.ap->receive(phoneFirst[0], t);
    const auto hello = p.ap->takeOutgoing(t);
    ASSERT_EQ(hello.size(), 1);
    // 280 bytes is the smallest record: 24 for the sealed header, 240 padded and 16 for the tag.
    EXPECT_EQ(hello[0].size(), 280);
    EXPECT_EQ(p.ap->state(), NearbySessionState::awaitReply);
    p.safe->receive(hello[0], t);
    nbtest::pump(*p.ap, *p.safe, t);

    for (auto* s : {p.ap.get(), p.safe.get()}) {
        EXPECT_EQ(s->state(), NearbySessionState::established);
        EXPECT_EQ(s->takeOutgoing(t).size(), 0);
        EXPECT_TRUE(s->pairKey().isEmpty());  // the pairing key is gone once the keys are agreed
    }
    EXPECT_EQ(p.ap->transcriptHash(), p.safe->transcriptHash());
    EXPECT_EQ(p.ap->sessionId(), p.safe->sessionId());
    EXPECT_EQ(p.ap->logSessionId(), nearbyHex(p.ap->sessionId()).left(8));
    // What one side sends with, the other receives with. The third check makes sure that the two
    // directions do not share a key, which the crossed comparison alone would not notice.
    EXPECT_TRUE(p.ap->dataTxKey().equals(p.safe->dataRxKey()));
    EXPECT_TRUE(p.ap->dataRxKey().equals(p.safe->dataTxKey()));
    EXPECT_FALSE(p.ap->dataTxKey().equals(p.ap->dataRxKey()));
    EXPECT_EQ(p.ap->peerBootId(), nbtest::kBootId);
    EXPECT_EQ(p.ap->peerDataEpoch(), nbtest::kDataEpoch);
    // Taking the events empties the list, so the checks after the data exchange see the data
    // events alone.
    EXPECT_EQ(p.ap->takePendingEvents(), QList<NearbyEvent>{NearbyEvent::establishedEvent()});
    EXPECT_EQ(p.safe->takePendingEvents(), QList<NearbyEvent>{NearbyEvent::establishedEvent()});
    // Counters start at 0 and continue when the keys change, so in each direction the handshake
    // uses 0 and 1 and the first data record has counter 2. The forged records in later tests rely
    // on this.
    EXPECT_EQ(p.ap->recordsSent(), 2);    // hello, finished
    EXPECT_EQ(p.safe->recordsSent(), 2);  // reply, finished

    // Data both ways.
    EXPECT_EQ(p.ap->sendData("ping", t), 0);
    // 0 means the data was queued. It is sealed and sent once pump() takes the outgoing records.
    EXPECT_EQ(p.safe->sendData("pong", t), 0);
    nbtest::pump(*p.ap, *p.safe, t);
    EXPECT_EQ(p.safe->takePendingEvents(), QList<NearbyEvent>{NearbyEvent::dataEvent("ping")});
    EXPECT_EQ(p.ap->takePendingEvents(), QList<NearbyEvent>{NearbyEvent::dataEvent("pong")});
}

// The Mac's side of the wire, read by an independent implementation of the key schedule: the
// hello opens under the handshake key it derives, and the transcript hash, data keys and session
// id it computes are the ones the session uses.
TEST(NearbySession, KeyScheduleMatchesAnIndependentImplementation)
{
    // The handshake is stepped by hand so that each message can be kept for the script before it
    // is passed on.
    const quint64 t = 1000;
    Pair p = nbtest::makePair(t);
    const QByteArray apSalt = p.ap->takeOutgoing(t).value(0);
    p.safe->receive(apSalt, t);
    const QByteArray phoneSalt = p.safe->takeOutgoing(t).value(0);
    p.ap->receive(phoneSalt, t);
    const QByteArray hello = p.ap->takeOutgoing(t).value(0);
    p.safe->receive(hello, t);
    const QByteArray reply = p.safe->takeOutgoing(t).value(0);
    p.ap->receive(reply, t);
    const QByteArray finished = p.ap->takeOutgoing(t).value(0);
    p.safe->receive(finished, t);
    nbtest::pump(*p.ap, *p.safe, t);
    ASSERT_EQ(p.ap->state(), NearbySessionState::established);

    nbtest::Keys k;
    // These must be the values makePair() gives the sessions. The script derives the Mac's public
    // key from them and compares it, and the nonce, with the opened hello.
    const NearbyEphemeral apEph = nbtest::ephemeral(1), phoneEph = nbtest::ephemeral(101);
    const QJsonObject in{{"macSk", nbtest::hexOf(k.macSk.toByteArray())},
                         {"phonePk", nbtest::hexOf(k.phonePk)},
                         {"apEphSk", nbtest::hexOf(apEph.ephemeralSecretKey.toByteArray())},
                         {"apNonce", nbtest::hexOf(apEph.nonce32.toByteArray())},
                         {"app", nbtest::kAppId},
                         {"safe", nbtest::kSafeId},
                         {"saltA", nbtest::hexOf(apSalt)},
                         {"saltS", nbtest::hexOf(phoneSalt)},
                         {"hello", nbtest::hexOf(hello)},
                         {"reply", nbtest::hexOf(reply)},
                         {"finished", nbtest::hexOf(finished)}};
    // The script takes the client part of the key exchange, so its tx becomes the a2s key and rx
    // the s2a key. The transcript hash covers the hello and reply bodies as the bytes that were
    // sent, without padding, because encoding them anew could give other bytes. The finished
    // record is opened with counter 1 although its key is new, since the hello already used 0.
    const QByteArray out = mvtest::runPython(QStringLiteral(R"(
import sys, json, hashlib, msgpack, nacl.bindings as b
j = json.load(sys.stdin); x = lambda k: bytes.fromhex(j[k])
pack = lambda v: msgpack.packb(v, use_bin_type=True)
h = lambda data, n=32, key=b'': hashlib.blake2b(data, digest_size=n, key=key).digest()
def nonce(part, c): return bytes([part]) + bytes(15) + c.to_bytes(8, 'big')
def open_record(wire, key, c):
    hdr = b.crypto_aead_xchacha20poly1305_ietf_decrypt(wire[:24], None, nonce(1, c), key)
    body = b.crypto_aead_xchacha20poly1305_ietf_decrypt(wire[24:], wire[:24], nonce(2, c), key)
    n = int.from_bytes(hdr[4:6], 'big')
    assert hdr[0] == 1 and all(v == 0 for v in body[n:])
    return hdr[1], body[:n]
kpair = b.crypto_box_beforenm(x('phonePk'), x('macSk'))
hs = lambda d: h(pack(['mv-nb-hs-v2', d, x('saltA'), x('saltS'), j['app'], j['safe']]), key=kpair)
t, hello = open_record(x('hello'), hs(1), 0); assert t == 1
t, reply = open_record(x('reply'), hs(2), 0); assert t == 2
hv = msgpack.unpackb(hello, raw=False); rv = msgpack.unpackb(reply, raw=False)
epk = b.crypto_scalarmult_base(x('apEphSk'))
assert hv == {'app_id': j['app'], 'eA_pk': epk, 'nA': x('apNonce'), 'safe_id': j['safe'], 'v': 1}, hv
rx, tx = b.crypto_kx_client_session_keys(epk, x('apEphSk'), rv['eS_pk'])
th = h(pack(['mv-nb-th-v2', x('saltA'), x('saltS'), j['app'], j['safe'], hello, reply]))
mix = h(pack(['mv-nb-mix-v2', th]), key=kpair)
a2s = h(pack(['mv-nb-data-v2', 1, th, mix]), key=tx)
s2a = h(pack(['mv-nb-data-v2', 2, th, mix]), key=rx)
sid = h(pack(['mv-nb-sid-v2', th]), 16)
t, fin = open_record(x('finished'), a2s, 1); assert t == 3 and fin == th
print(json.dumps({'th': th.hex(), 'a2s': a2s.hex(), 's2a': s2a.hex(), 'sid': sid.hex(), 'boot': rv['boot_id'].hex()}))
)"),
                                             QJsonDocument(in).toJson());
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    EXPECT_EQ(o["th"].toString(), nbtest::hexOf(p.ap->transcriptHash()));
    EXPECT_EQ(o["a2s"].toString(), nbtest::hexOf(p.ap->dataTxKey().toByteArray()));
    EXPECT_EQ(o["s2a"].toString(), nbtest::hexOf(p.ap->dataRxKey().toByteArray()));
    EXPECT_EQ(o["sid"].toString(), nbtest::hexOf(p.ap->sessionId()));
    EXPECT_EQ(o["boot"].toString(), nbtest::hexOf(nbtest::kBootId));
}

TEST(NearbySession, SaltInPiecesSendsTheHelloOnlyAtItsLastByte)
{
    Pair p = nbtest::makePair(0);
    p.ap->takeOutgoing(0);
    const QByteArray salt(32, 'S');
    // The pieces are 10, 21 and 1 bytes: after the second one 31 of 32 have arrived, and the
    // session must still wait.
    p.ap->receive(salt.left(10), 0);
    EXPECT_TRUE(p.ap->takeOutgoing(0).isEmpty());
    EXPECT_EQ(p.ap->state(), NearbySessionState::awaitSalt);
    p.ap->receive(salt.mid(10, 21), 0);
    EXPECT_TRUE(p.ap->takeOutgoing(0).isEmpty());
    p.ap->receive(salt.mid(31), 0);
    EXPECT_EQ(p.ap->takeOutgoing(0).size(), 1);
    EXPECT_EQ(p.ap->state(), NearbySessionState::awaitReply);
}

TEST(NearbySession, BadHandshakeRecordsEndTheSession)
{
    const QByteArray phoneSalt(32, 'P');
    struct ReplyCase {
        const char* name;
        QByteArray body;
        NearbyFailure expected;
    };
    // All four replies are sealed correctly, so each gets past authentication and fails on its
    // body. The low-order key has the right length and fails only in the key exchange.
    const ReplyCase replies[] = {
        {"boot_id of 15 bytes", replyBody({{"boot_id", V::bin(QByteArray(15, 1))}}), NearbyFailure::malformed},
        {"version 2", replyBody({{"v", V::uint(2)}}), NearbyFailure::unsupportedVersion},
        {"not strict MessagePack", mvtest::hex("81 a1 76 d0 01"), NearbyFailure::malformed},
        {"low-order peer key", replyBody({{"eS_pk", V::bin(QByteArray(32, '\0'))}}), NearbyFailure::kxFailed},
    };
    for (const auto& c : replies) {
        SCOPED_TRACE(c.name);
        Pair p = nbtest::makePair(0);
        Forger f;
        // The Mac's real salt has to be taken from the session, while the phone's can be any 32
        // bytes because the test plays the phone.
        f.saltA = p.ap->takeOutgoing(0).value(0);
        f.saltS = phoneSalt;
        p.ap->receive(phoneSalt, 0);
        // The phone's first record, hence counter 0 under the key for the direction from phone to
        // Mac.
        p.ap->receive(seal(f.hsKey(NearbyDirection::s2a), 0, NearbyRecordType::reply, c.body), 0);
        EXPECT_EQ(p.ap->endReason(), R::failed(c.expected));
        EXPECT_TRUE(p.ap->takeOutgoing(0).isEmpty());  // the queued hello is dropped
        EXPECT_FALSE(p.ap->holdsSecrets());
    }
    {
        SCOPED_TRACE("reply record of the wrong type");
        Pair p = nbtest::makePair(0);
        Forger f;
        f.saltA = p.ap->takeOutgoing(0).value(0);
        f.saltS = phoneSalt;
        p.ap->receive(phoneSalt, 0);
        // The body is a valid reply, so the record type is the one thing left to object to.
        p.ap->receive(seal(f.hsKey(NearbyDirection::s2a), 0, NearbyRecordType::hello, replyBody()), 0);
        EXPECT_EQ(p.ap->endReason(), R::failed(NearbyFailure::unexpectedType));
    }
    {
        SCOPED_TRACE("hello naming another Safe id");
        Pair p = nbtest::makePair(0);
        Forger f;
        f.saltA = QByteArray(32, 'A');
        f.saltS = p.safe->takeOutgoing(0).value(0);
        p.safe->receive(f.saltA, 0);
        // The key is derived with the right Safe id, so the record opens and the wrong id in the
        // body is what gets noticed. Had the id in the key differed as well, the failure would be
        // recordAuth, as WrongPairingKeyNeverEstablishes shows for the app id.
        p.safe->receive(seal(f.hsKey(NearbyDirection::a2s), 0, NearbyRecordType::hello, helloBody("safe-other")), 0);
        EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::wrongIdentity));
        EXPECT_TRUE(p.safe->takeOutgoing(0).isEmpty());
    }
}

TEST(NearbySession, FinishedAndEarlyRecordsAreChecked)
{
    struct Case {
        const char* name;
        NearbyRecordType type;
        bool flipTh;
        NearbyFailure expected;
    };
    // The second case carries the correct transcript hash, so its record type alone makes it fail.
    const Case cases[] = {
        {"finished differing in one byte", NearbyRecordType::finished, true, NearbyFailure::confirmInvalid},
        {"data before establishment", NearbyRecordType::data, false, NearbyFailure::unexpectedType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HalfWay h = halfWay(0);
        // The Mac has already computed the hash and the data keys at this point, and a valid
        // finished record holds exactly this hash.
        QByteArray body = h.p.ap->transcriptHash();
        if (c.flipTh)
            body[5] = char(body[5] ^ 0x40);
        // Counter 1, because the Mac's hello used 0 and its real finished record was kept back.
        h.p.safe->receive(seal(h.p.ap->dataTxKey(), 1, c.type, body), 0);
        EXPECT_EQ(h.p.safe->endReason(), R::failed(c.expected));
        // The Mac would need the phone's finished record as well, and a phone that has failed does
        // not send one.
        EXPECT_NE(h.p.ap->state(), NearbySessionState::established);
    }
    // A second hello after establishment.
    Pair p = nbtest::establishedPair(0);
    // Counter 2 follows hello and finished, so the record opens and is refused for its type.
    p.safe->receive(seal(p.ap->dataTxKey(), 2, NearbyRecordType::hello, "x"), 0);
    EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::unexpectedType));
}

TEST(NearbySession, TamperedReplayedAndReorderedRecordsAreRefused)
{
    // Sessions built on fixed ephemeral values are identical, so one captured record is valid
    // for every fresh pair.
    const auto capture = [] {
        Pair p = nbtest::establishedPair(0);
        p.ap->sendData("first", 0);
        p.ap->sendData("second", 0);
        return p.ap->takeOutgoing(0);
    };
    const QList<QByteArray> records = capture();
    ASSERT_EQ(records.size(), 2);
    const QByteArray& wire = records[0];
    // A failure ends the session for good, so each bit needs a fresh pair.
    for (int bit = 0; bit < wire.size() * 8; ++bit) {
        Pair p = nbtest::establishedPair(0);
        // Clears the established event, so that an empty list below means that nothing of the
        // changed record was delivered.
        p.safe->takePendingEvents();
        QByteArray bad = wire;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        p.safe->receive(bad, 0);
        ASSERT_EQ(p.safe->endReason(), R::failed(NearbyFailure::recordAuth)) << "bit " << bit;
        ASSERT_TRUE(p.safe->takePendingEvents().isEmpty());
    }
    {
        SCOPED_TRACE("replay");
        Pair p = nbtest::establishedPair(0);
        p.safe->receive(wire, 0);
        EXPECT_EQ(p.safe->state(), NearbySessionState::established);
        // The first delivery moved the phone's counter on, so the same bytes are now tried with
        // another nonce and do not open.
        p.safe->receive(wire, 0);
        EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::recordAuth));
    }
    {
        SCOPED_TRACE("reorder");
        Pair p = nbtest::establishedPair(0);
        p.safe->takePendingEvents();
        // This record was sealed with counter 3 while the phone still expects 2. A gap is not
        // skipped over: it ends the session.
        p.safe->receive(records[1], 0);
        EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::recordAuth));
        EXPECT_TRUE(p.safe->takePendingEvents().isEmpty());
    }
    {
        SCOPED_TRACE("bytes after a failure in the same call, then a later call");
        Pair p = nbtest::establishedPair(0);
        p.safe->takePendingEvents();
        QByteArray bad = wire;
        bad[0] = char(bad[0] ^ 1);
        // The failure in the first record also decides the fate of the bytes behind it: the
        // session is over, and neither they nor a correct record in a later call bring it back or
        // change the end reason.
        p.safe->receive(bad + records[1], 0);
        EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::recordAuth));
        p.safe->receive(wire, 0);
        EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::recordAuth));
        EXPECT_TRUE(p.safe->takePendingEvents().isEmpty());
    }
}

TEST(NearbySession, WrongPairingKeyNeverEstablishes)
{
    mvtest::VirtualClockScope clock;
    nbtest::PairOptions o;
    o.wrongPhoneKey = true;
    Pair p = nbtest::makePair(now(clock), o);
    nbtest::pump(*p.ap, *p.safe, now(clock));
    // The phone cannot open the hello and ends without an answer. The Mac learns nothing of this
    // and stays in awaitReply until its own timeout after 10,000 ms.
    EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::recordAuth));
    EXPECT_EQ(p.ap->state(), NearbySessionState::awaitReply);
    clock->advance(10'000);
    p.ap->tick(now(clock));
    EXPECT_EQ(p.ap->endReason(), R::of(R::Kind::handshakeTimeout));

    // Another app id on one side changes the handshake keys as well.
    nbtest::PairOptions ids;
    ids.safeAppId = "app-other";
    Pair q = nbtest::makePair(0, ids);
    nbtest::pump(*q.ap, *q.safe, 0);
    // The ids are part of the handshake key, so a mismatch already fails when the hello is opened,
    // before the id inside it can be compared.
    EXPECT_EQ(q.safe->endReason(), R::failed(NearbyFailure::recordAuth));
}

TEST(NearbySession, CreationRefusesBadLengths)
{
    nbtest::Keys k;
    auto gen = std::make_shared<NearbyGeneration>();
    // Takes everything that varies as arguments, so that each refused call below differs in one
    // point from an accepted one.
    auto make = [&](QString app, QString safe, NearbyEphemeral e, QByteArray peerPk, SecretBytes sk) {
        return NearbySession::create(NearbyRole::ap, gen, app, safe, std::nullopt, std::nullopt, std::move(e), peerPk,
                                     sk, 0);
    };
    EXPECT_TRUE(make("a", "s", nbtest::ephemeral(1), k.phonePk, k.macSk));
    EXPECT_TRUE(make(QString(64, 'a'), "s", nbtest::ephemeral(1), k.phonePk, k.macSk));
    // An id may have up to 64 characters and must not be empty.
    EXPECT_FALSE(make(QString(65, 'a'), "s", nbtest::ephemeral(1), k.phonePk, k.macSk));
    EXPECT_FALSE(make("a", "", nbtest::ephemeral(1), k.phonePk, k.macSk));
    // A lone surrogate has no valid UTF-8 form, so it cannot be used as an id.
    EXPECT_FALSE(make("a", QString(QChar(0xDC00)), nbtest::ephemeral(1), k.phonePk, k.macSk));
    EXPECT_FALSE(make("a", "s", nbtest::ephemeral(1), k.phonePk.left(31), k.macSk));
    EXPECT_FALSE(make("a", "s", nbtest::ephemeral(1), k.phonePk, secret(33, 1)));
    // Each of the ephemeral values must be 32 bytes long; one of 31 or 0 bytes is enough to refuse
    // the session.
    EXPECT_FALSE(make("a", "s", NearbyEphemeral{secret(31, 1), secret(32, 2), secret(32, 3)}, k.phonePk, k.macSk));
    EXPECT_FALSE(make("a", "s", NearbyEphemeral{secret(32, 1), secret(32, 2), secret(0, 3)}, k.phonePk, k.macSk));
    const NearbyEphemeral r = NearbyEphemeral::random();
    EXPECT_EQ(r.salt.size(), 32u);
    EXPECT_FALSE(r.salt.equals(NearbyEphemeral::random().salt));
}

TEST(NearbySession, HandshakeTimeoutOnVirtualTime)
{
    mvtest::VirtualClockScope clock;
    Pair p = nbtest::makePair(now(clock));
    const quint64 opened = now(clock);
    EXPECT_EQ(p.ap->takeOutgoing(opened).size(), 1);
    clock->advance(9'999);
    // Progress does not extend the handshake limit, which runs from creation: this is at 9,999 and
    // the session still ends at 10,000.
    p.ap->receive(QByteArray(32, 'S'), now(clock));  // the hello is queued just in time
    EXPECT_EQ(p.ap->state(), NearbySessionState::awaitReply);
    clock->advance(1);
    // The limit is checked before anything is handed out, so the hello that was already queued is
    // dropped.
    EXPECT_TRUE(p.ap->takeOutgoing(now(clock)).isEmpty());
    EXPECT_EQ(p.ap->endReason(), R::of(R::Kind::handshakeTimeout));
    EXPECT_FALSE(p.ap->holdsSecrets());
    // A clock that went backwards never fires a timer.
    Pair q = nbtest::makePair(5'000);
    // The time here is earlier than the creation time, and with unsigned numbers 1,000 − 5,000
    // would wrap round to a huge age.
    q.ap->tick(1'000);
    EXPECT_EQ(q.ap->state(), NearbySessionState::awaitSalt);
}

TEST(NearbySession, IdleTimeoutFollowsSentAndReceivedRecords)
{
    mvtest::VirtualClockScope clock;
    Pair p = nbtest::establishedPair(now(clock));
    const quint64 t0 = now(clock);
    clock->advance(60'000);
    // Queuing and taking at 60,000 moves the Mac's idle deadline from 120,000 to 180,000 ms after
    // t0.
    EXPECT_EQ(p.ap->sendData("x", now(clock)), 0);
    EXPECT_EQ(p.ap->takeOutgoing(now(clock)).size(), 1);  // sealing a record counts as activity
    clock->advance(60'000);
    p.ap->tick(now(clock));
    EXPECT_EQ(p.ap->state(), NearbySessionState::established);  // t0 + 120,000: deadline moved
    // The record was taken from the Mac but not delivered, so the phone has been idle for the full
    // 120,000 ms.
    p.safe->tick(now(clock));
    EXPECT_EQ(p.safe->endReason(), R::of(R::Kind::idleTimeout));  // nothing reached the phone
    clock->advance(59'999);
    p.ap->tick(now(clock));
    EXPECT_EQ(p.ap->state(), NearbySessionState::established);
    clock->advance(1);
    EXPECT_EQ(now(clock) - t0, 180'000u);
    // The session was still established before this call. sendData() checks the timers first, so
    // it ends the session and reports 1, the same value as for one that is not established.
    EXPECT_EQ(p.ap->sendData("late", now(clock)), 1);  // the preamble ended it first
    EXPECT_EQ(p.ap->endReason(), R::of(R::Kind::idleTimeout));
}

TEST(NearbySession, SendDataLimits)
{
    Pair early = nbtest::makePair(0);
    // The return value is 1 before establishment, 2 for data that is too long and 0 when it is
    // queued.
    EXPECT_EQ(early.ap->sendData("x", 0), 1);
    Pair p = nbtest::establishedPair(0);
    EXPECT_EQ(p.ap->sendData(QByteArray(16'369, 'x'), 0), 2);
    // 16,368 bytes is the most that the largest record class holds; with 40 bytes of header and
    // tags that makes 16,408 on the wire.
    EXPECT_EQ(p.ap->sendData(QByteArray(16'368, 'x'), 0), 0);
    const auto out = p.ap->takeOutgoing(0);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].size(), 16'408);
    p.safe->takePendingEvents();
    // Has to be delivered unsplit: one record gives one data event of the full length.
    p.safe->receive(out[0], 0);
    EXPECT_EQ(p.safe->takePendingEvents(), QList<NearbyEvent>{NearbyEvent::dataEvent(QByteArray(16'368, 'x'))});
}

TEST(NearbySession, GracefulCloseSendsQueuedDataThenTheClose)
{
    Pair p = nbtest::establishedPair(0);
    p.safe->takePendingEvents();
    p.ap->sendData("one", 0);
    p.ap->sendData("two", 0);
    // The end reason is set at once, but what was queued before is still sent, in order and ahead
    // of the close record.
    p.ap->close(0);
    EXPECT_EQ(p.ap->endReason(), R::closedLocally(NearbyCloseCode::sessionEnd));
    EXPECT_TRUE(p.ap->holdsSecrets());  // kept to seal the close record
    const auto out = p.ap->takeOutgoing(0);
    // Two data records and the close. Once they are sealed the secrets are no longer needed and
    // are dropped in the same call.
    EXPECT_EQ(out.size(), 3);
    EXPECT_FALSE(p.ap->holdsSecrets());
    for (const auto& u : out)
        p.safe->receive(u, 0);
    EXPECT_EQ(p.safe->takePendingEvents(),
              (QList<NearbyEvent>{NearbyEvent::dataEvent("one"), NearbyEvent::dataEvent("two"),
                                  NearbyEvent::closedEvent(NearbyCloseCode::sessionEnd)}));
    EXPECT_EQ(p.safe->endReason(), R::closedByPeer(NearbyCloseCode::sessionEnd));
    EXPECT_FALSE(p.safe->holdsSecrets());

    // Closing during the handshake sends nothing more.
    Pair q = nbtest::makePair(0);
    q.ap->close(0);
    // Even the salt, which was still queued, is not handed out.
    EXPECT_TRUE(q.ap->takeOutgoing(0).isEmpty());
    EXPECT_EQ(q.ap->endReason(), R::closedLocally(NearbyCloseCode::sessionEnd));
}

TEST(NearbySession, TerminateSendsNothing)
{
    Pair p = nbtest::establishedPair(0);
    p.ap->sendData("queued", 0);
    // Unlike close(), this drops queued data and the secrets immediately, and the peer is sent no
    // close record.
    p.ap->terminate(R::failed(NearbyFailure::oversize), 0);
    EXPECT_TRUE(p.ap->takeOutgoing(0).isEmpty());
    EXPECT_EQ(p.ap->endReason(), R::failed(NearbyFailure::oversize));
    EXPECT_FALSE(p.ap->holdsSecrets());
}

TEST(NearbySession, TurnedOffDropsDataAndSendsNearbyDisabled)
{
    Pair p = nbtest::establishedPair(0);
    p.safe->takePendingEvents();
    p.ap->takePendingEvents();
    p.ap->sendData("dropped", 0);
    // The counter is shared by both sessions of the pair, and each compares it with the value from
    // its creation. Nothing happens at this moment; a session notices the change at its next call.
    p.generation->current += 1;
    const auto out = p.ap->takeOutgoing(0);
    EXPECT_TRUE(p.ap->generationAdvanced());
    EXPECT_EQ(p.ap->endReason(), R::closedLocally(NearbyCloseCode::nearbyDisabled));
    EXPECT_EQ(p.ap->generationAtCreation(), 1u);
    // The one record is the close. The queued data is dropped and not sent ahead of it, as it
    // would be after close().
    ASSERT_EQ(out.size(), 1);
    p.safe->receive(out[0], 0);  // the shared counter moved for the phone's session too
    EXPECT_TRUE(p.safe->generationAdvanced());
    // The phone notices its own switch-off before it reads the record, so no close event is
    // reported.
    EXPECT_TRUE(p.safe->takePendingEvents().isEmpty());

    // A graceful close still queued is replaced by the nearby_disabled close.
    Pair q = nbtest::establishedPair(0);
    q.safe->takePendingEvents();
    q.ap->close(0);
    q.generation->current += 1;
    const auto closeOut = q.ap->takeOutgoing(0);
    ASSERT_EQ(closeOut.size(), 1);
    // Being turned off also overrides the reason of a close() that had been made but not yet sent.
    EXPECT_EQ(q.ap->endReason(), R::closedLocally(NearbyCloseCode::nearbyDisabled));
    q.generation->current -= 1;  // let the phone read it without its own switch-off
    q.safe->receive(closeOut[0], 0);
    EXPECT_EQ(q.safe->takePendingEvents(), QList<NearbyEvent>{NearbyEvent::closedEvent(NearbyCloseCode::nearbyDisabled)});
    EXPECT_EQ(q.safe->endReason(), R::closedByPeer(NearbyCloseCode::nearbyDisabled));

    // During the handshake: closed, nothing sent.
    Pair h = nbtest::makePair(0);
    h.generation->current += 1;
    // No data keys exist yet to seal a close with, and the waiting salt is dropped.
    EXPECT_TRUE(h.ap->takeOutgoing(0).isEmpty());
    EXPECT_EQ(h.ap->endReason(), R::closedLocally(NearbyCloseCode::nearbyDisabled));
}

TEST(NearbySession, PeerCloseBodiesAreChecked)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<R> expected;
    };
    // The body must be a map with `code` as its single key. A further key makes it malformed, even
    // a `v` with another version, which gets no unsupportedVersion here.
    const Case cases[] = {
        {"session_end", V::mapOf({{"code", V::str("session_end")}}).encode(), R::closedByPeer(NearbyCloseCode::sessionEnd)},
        {"nearby_disabled", V::mapOf({{"code", V::str("nearby_disabled")}}).encode(),
         R::closedByPeer(NearbyCloseCode::nearbyDisabled)},
        {"other code", V::mapOf({{"code", V::str("bye")}}).encode(), R::failed(NearbyFailure::malformed)},
        {"second key", V::mapOf({{"code", V::str("session_end")}, {"x", V::null()}}).encode(),
         R::failed(NearbyFailure::malformed)},
        {"version key is not checked for", V::mapOf({{"code", V::str("session_end")}, {"v", V::uint(2)}}).encode(),
         R::failed(NearbyFailure::malformed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p = nbtest::establishedPair(0);
        // Counter 2 is the next one the phone expects from the Mac, so the body is what gets
        // judged.
        p.safe->receive(seal(p.ap->dataTxKey(), 2, NearbyRecordType::close, c.body), 0);
        EXPECT_EQ(p.safe->endReason(), c.expected);
    }
}

TEST(NearbySession, SinkErrorsEndTheSession)
{
    Pair p = nbtest::establishedPair(0);
    // An error thrown while an event is handled does not leave receive(); it ends the session. A
    // NearbyError passes on its own failure, and another exception, as in the second half, counts
    // as malformed.
    p.safe->setEventSink([](const NearbyEvent&) { throw NearbyError(NearbyFailure::digestMismatch); });
    p.ap->sendData("x", 0);
    nbtest::transfer(*p.ap, *p.safe, 0);
    EXPECT_EQ(p.safe->endReason(), R::failed(NearbyFailure::digestMismatch));

    Pair q = nbtest::establishedPair(0);
    q.safe->setEventSink([](const NearbyEvent&) { throw std::runtime_error("other"); });
    q.ap->sendData("x", 0);
    nbtest::transfer(*q.ap, *q.safe, 0);
    EXPECT_EQ(q.safe->endReason(), R::failed(NearbyFailure::malformed));
}

TEST(NearbySession, NamesRoundTrip)
{
    // Relies on the states being numbered from 0 without gaps and on `closed` being the last; a
    // state added after it would not be covered.
    for (int i = 0; i <= int(NearbySessionState::closed); ++i)
        EXPECT_EQ(nearbySessionStateFromRaw(nearbySessionStateRaw(NearbySessionState(i))), NearbySessionState(i));
    EXPECT_EQ(nearbySessionStateRaw(NearbySessionState::awaitFinished), "await_finished");
    EXPECT_FALSE(nearbySessionStateFromRaw("open"));
    // Short MessagePack strings start with a0 plus their length: a4 for the 4 letters of "code",
    // ab for the 11 of "session_end". 81 opens a map with one entry.
    EXPECT_EQ(nearbyCloseCodeBody(NearbyCloseCode::sessionEnd), mvtest::hex("81 a4") + "code" + mvtest::hex("ab") + "session_end");
}

}  // namespace
