// Outside bytes into Nearby mode above the protocol: the inner message of a push from the phone
// (first byte even), or a script of Bluetooth events (first byte odd) driven through the
// peripheral and the manager: subscriptions, write batches, channel reads with the script's
// bytes, channel ends, power changes, ticks and requests, in any order.

#include "FuzzQtApp.h"
#include "Nearby/NearbyLive.h"
#include "Nearby/NearbyMgr.h"
#include "Nearby/NearbyPeripheral.h"
#include "Net/HttpPollingMgr.h"
#include "Net/WsMgr.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sodium.h>

#include <cstdint>

namespace {

// One cursor over the script, shared by the step loop and the adapter, so a read or write made
// inside an event also uses up script bytes. Past the end byte() gives 0 and does not move, which
// lets a script cut off in the middle of a step still finish that step.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    QByteArray bytes(size_t n)
    {
        // Neither reader moves the cursor past size, so the subtraction can't wrap. A request for
        // 30 bytes with 10 left returns 10.
        n = std::min(n, size - at);
        QByteArray out(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += n;
        return out;
    }
};

void setUp()
{
    // Runs once per process. The poller and the socket manager are static because the environment
    // keeps their addresses across inputs, and the poller comes first because the socket manager
    // is built on it.
    static bool done = [] {
        mvfuzz::setUpQtAppWithDefaults();
        static HttpPollingMgr poller;
        static WsMgr ws(&poller);
        NearbyLiveEnv env;
        env.poller = &poller;
        env.pushes = &ws;
        NearbyMgr::useEnvironment(env);
        return sodium_init() >= 0;
    }();
    Q_UNUSED(done);
}

// The radio: what it reads and how it takes writes comes from the script.
class ScriptedAdapter final : public NearbyBleAdapter {
public:
    explicit ScriptedAdapter(Input* in) : m_in(in) {}
    void publish(const NearbyBleIdentifiers&) override {}
    void startAdvertising(const QString&) override {}
    void stopAdvertising() override {}
    // Peeks at the next byte without consuming it, so asking does not shift the rest of the
    // script.
    bool isAdvertising() const override { return m_in->more() && (m_in->data[m_in->at] & 1); }
    // Refused when the low two bits are zero, which is also the answer once the script has run
    // out.
    bool notify(const QByteArray&, const NearbyBlePeer&) override { return (m_in->byte() & 3) != 0; }
    std::optional<QByteArray> read(int, int maxLength) override
    {
        const uint8_t b = m_in->byte();
        if (b == 0xFF) return std::nullopt;
        // With b = 2 and maxLength = 100 the request is min(128, 100) = 100 bytes, or fewer if the
        // script ends first. A zero byte gives an empty read, as distinct from the nullopt of
        // 0xFF.
        return m_in->bytes(std::min<size_t>(size_t(b) * 64, size_t(maxLength)));
    }
    std::optional<qint64> write(int, const QByteArray& bytes) override
    {
        const uint8_t b = m_in->byte();
        if (b == 0xFF) return std::nullopt;
        // May accept part of the data: b = 1 takes 512 of 2,000 bytes, and b = 0 takes none.
        return std::min<qint64>(bytes.size(), qint64(b) * 512);
    }
    void closeChannel(int) override {}
    void forget(const NearbyBlePeer&) override {}
    void withdrawL2cap() override {}
    void shutdown() override {}

private:
    Input* m_in;
};

// Folding to three peers makes events meet on the same peer often: bytes 1 and 4 name the same
// one.
NearbyBlePeer peerOf(uint8_t b) { return NearbyBlePeer{QUuid(quint32(b % 3), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)}; }

void runScript(Input& in)
{
    // The clock is simulated and moves in the tick step alone, so timeouts depend on the script
    // and not on how fast the run is.
    quint64 now = 1'000;
    SecretBytes macSk(32), phoneSk(32);
    for (int i = 0; i < 32; ++i) {
        macSk.data()[i] = static_cast<unsigned char>(3 + i);
        phoneSk.data()[i] = static_cast<unsigned char>(77 + i);
    }
    QByteArray phonePk(32, '\0');
    // Derived from the phone's secret, so the session gets a real Curve25519 public key. The two
    // secrets are fixed, though the session's ephemeral is still random.
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(phonePk.data()), phoneSk.data());
    NearbyMgrDeps d;
    d.loadEnabled = [] { return true; };
    d.identifiers = []() -> std::optional<NearbyBleIdentifiers> {
        NearbyBleIdentifiers ids;
        for (NearbyBleLabel l : nearbyBleAllLabels()) ids.insert(l, nearbyBleLabelRaw(l));
        return ids;
    };
    // Captures the keys by reference. They are declared before the manager and so outlive it.
    d.makeSession = [&](std::shared_ptr<NearbyGeneration> g, quint64 t) {
        return NearbySession::create(NearbyRole::ap, std::move(g), QStringLiteral("7"), QStringLiteral("s"), std::nullopt,
                                     std::nullopt, NearbyEphemeral::random(), phonePk, macSk, t);
    };
    d.nowMs = [&now] { return now; };
    d.unixSeconds = [] { return qint64(1); };
    NearbyMgr mgr(std::move(d));
    NearbyPeripheral peripheral(mgr.generation(), [&now] { return now; },
                                [&in](quint64, quint64, NearbyBleAdapter::Handler) { return std::make_unique<ScriptedAdapter>(&in); });
    peripheral.setSink(&mgr, &mgr);
    mgr.attachTransport(&peripheral);
    mgr.setHttpOffline(true);
    // The handler of the current adapter, as the platform would call it.
    const auto raise = [&peripheral](const NearbyBleEvent& e) {
        // The token is looked up at the moment of the event, so it carries the current generation
        // and serial. With no token the event is dropped.
        if (const auto t = peripheral.token()) peripheral.handle(e, t->generation, t->serial);
    };
    // Brings the radio up before the script starts, so its first step can already subscribe or
    // open a channel.
    raise(NearbyBleEvent::ofPower(NearbyBlePower::poweredOn));
    raise(NearbyBleEvent::ofServiceAdded(true));
    raise(NearbyBleEvent::ofL2capPublished(quint16(0x0081)));
    // The step cap bounds the time one input can take, however long it is.
    for (int steps = 0; in.more() && steps < 200; ++steps) {
        const uint8_t op = in.byte();
        const uint8_t arg = in.byte();
        using K = NearbyBleEvent::Kind;
        switch (op % 12) {
        case 0: raise(NearbyBleEvent::ofSubscribed(peerOf(arg), int(in.byte()) * 3)); break;
        case 1: raise(NearbyBleEvent::ofUnsubscribed(peerOf(arg))); break;
        case 2: {
            QList<NearbyBleWrite> writes;
            // One to three writes per batch: arg = 5 gives 5 % 3 + 1 = 3. Braces evaluate left to
            // right, so the length byte is read after the flags and just before the payload.
            for (int i = 0; i <= arg % 3; ++i) {
                const uint8_t flags = in.byte();
                writes << NearbyBleWrite{peerOf(flags), (flags & 4) == 0, (flags & 8) ? 1 : 0,
                                         in.bytes(size_t(in.byte()) * 3)};
            }
            raise(NearbyBleEvent::ofWrites(writes));
            break;
        }
        // Four channel numbers, with nothing checking that they are open, so a script can read or
        // end a channel it never opened.
        case 3: raise(NearbyBleEvent::ofChannel(K::l2capOpened, arg % 4)); break;
        case 4: raise(NearbyBleEvent::ofChannel(K::l2capReadable, arg % 4)); break;
        case 5: raise(NearbyBleEvent::ofChannel(K::l2capEnded, arg % 4)); break;
        case 6: raise(NearbyBleEvent::ofChannel(K::l2capWritable, arg % 4)); break;
        case 7: raise(NearbyBleEvent::readyToUpdateEvent()); break;
        case 8:
            // Up to 255 * 500 = 127,500 ms in one step.
            now += quint64(arg) * 500;
            mgr.tick();
            break;
        case 9: raise(NearbyBleEvent::ofPower(NearbyBlePower(arg % 6))); break;
        case 10: mgr.trySendRequest(QStringLiteral("file_req_enc_data"), true, true, {}, std::nullopt); break;
        case 11:
            // Bit 0 chooses between two actions and bit 1 is the argument of either: 3 sets HTTP
            // offline, 1 sets it online. An even arg raises a read whose second value runs from
            // -100 to 154, so negatives are covered.
            if (arg & 1)
                mgr.setHttpOffline(arg & 2);
            else
                raise(NearbyBleEvent::ofRead(arg & 2, int(arg) - 100));
            break;
        }
    }
    // Ends the sessions while the peripheral, the clock and the script they refer to still exist.
    mgr.endAllSessions();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUp();
    if (size == 0) return 0;
    // The first byte picks the mode and is left out of the input, so changing it keeps the
    // remaining bytes the same for either path.
    Input in{data + 1, size - 1};
    if ((data[0] & 1) == 0)
        NearbyMgr::decodePush(in.bytes(size - 1), {QByteArray("raw")});
    else
        runScript(in);
    mvfuzz::drain();
    return 0;
}
