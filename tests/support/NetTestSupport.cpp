/*
 * Backs the network tests with in-memory fakes and a real child process that plays the server. The
 * first Peer::shared() call starts that process, learns its port from its first output line, asks
 * it for its public keys and points both ServerConfig environments at it. FakeDeviceKeys encrypts
 * to the key found in ServerConfig, so the Peer has to be up before a message is sealed for it.
 * FakeApp installs process-wide hooks for as long as it lives. The helpers at the end drive
 * coroutines on the event loop and build server messages in Python for comparison.
 */
#include "NetTestSupport.h"

#include "Core/ServerConfig.h"
#include "Packages/Tervin/Tervin.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>

namespace nettest {

namespace {

QByteArray sha256(const QByteArray& in)
{
    QByteArray out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.constData()),
                       quint64(in.size()));
    return out;
}

// Stops the stand-in server while the application object still exists.
class PeerEnvironment : public ::testing::Environment {
public:
    void TearDown() override { Peer::stopShared(); }
    static Peer* s_peer;
};
Peer* PeerEnvironment::s_peer = nullptr;
// Registered during static initialisation, before main() runs the tests. GoogleTest takes
// ownership of the environment, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

}  // namespace

// ---- FakeDeviceKeys ----------------------------------------------------------------------

FakeDeviceKeys::FakeDeviceKeys()
{
    rotate();
}

// Replaces both key pairs but leaves the id type and id alone. A server that was told the old
// public keys has to be told again, for example through pairAsApp().
void FakeDeviceKeys::rotate()
{
    QByteArray pk(crypto_box_PUBLICKEYBYTES, '\0'), sk(crypto_box_SECRETKEYBYTES, '\0');
    crypto_box_keypair(reinterpret_cast<unsigned char*>(pk.data()), reinterpret_cast<unsigned char*>(sk.data()));
    m_encPk = pk;
    m_encSk = sk;
    QByteArray spk(crypto_sign_PUBLICKEYBYTES, '\0'), ssk(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(spk.data()), reinterpret_cast<unsigned char*>(ssk.data()));
    m_signPk = spk;
    m_signSk = ssk;
}

// Packs header and body, encrypts them for the server with crypto_box, then signs the SHA-256 of
// the packed kps map. Returns nullopt when packing or encryption fails, the server key has the
// wrong length or the private encryption key is missing.
std::optional<QByteArray> FakeDeviceKeys::sealKps(const QString& token, const QString& action, const PlainMap& body,
                                                  const std::optional<PlainArray>& raw)
{
    // Counted before anything can fail, so sealCount is the number of attempts, not of finished
    // envelopes.
    ++sealCount;
    // The shared clock decides the timestamp, so a virtual clock controls it. Integer division
    // drops the milliseconds: 5999 ms becomes 5 s.
    const PlainMap header{{QStringLiteral("ts"), Clock::shared().nowMs() / 1000}, {QStringLiteral("to"), action}};
    const auto message = Tervin::pack(PlainMap{{QStringLiteral("header"), header}, {QStringLiteral("body"), body}});
    // Looked up on each call, so an override set later by Peer takes effect. The length check
    // below matters because libsodium reads a fixed number of key bytes whatever the array holds.
    const QByteArray serverPk = QByteArray::fromBase64(ServerConfig::endpoint(ServerConfig::Env::prod).encPk.toLatin1());
    if (!message || serverPk.size() != crypto_box_PUBLICKEYBYTES || !m_encSk) return std::nullopt;
    QByteArray nonce(crypto_box_NONCEBYTES, '\0');
    randombytes_buf(nonce.data(), std::size_t(nonce.size()));
    // crypto_box_easy writes a 16-byte authenticator along with the ciphertext, so a 100-byte
    // message needs a 116-byte buffer.
    QByteArray box(message->size() + int(crypto_box_MACBYTES), '\0');
    if (crypto_box_easy(reinterpret_cast<unsigned char*>(box.data()),
                        reinterpret_cast<const unsigned char*>(message->constData()), quint64(message->size()),
                        reinterpret_cast<const unsigned char*>(nonce.constData()),
                        reinterpret_cast<const unsigned char*>(serverPk.constData()),
                        reinterpret_cast<const unsigned char*>(m_encSk->constData()))
        != 0)
        return std::nullopt;
    PlainMap kps{{QStringLiteral("id"), token},
                 {QStringLiteral("app_ver"), QStringLiteral("1.0.0")},
                 {QStringLiteral("box"), box},
                 {QStringLiteral("n"), nonce}};
    // Has to be added before the map is packed, otherwise the signature would not cover it.
    if (raw) kps[QStringLiteral("raw")] = *raw;
    // The digest is taken over the map with its keys sorted, so both sides can rebuild the same
    // bytes whatever order the map travels in. The Python script in oracleSealed() sorts before
    // signing too.
    const auto packedKps = Tervin::packSorted(kps);
    if (!packedKps) return std::nullopt;
    const QByteArray digest = sha256(*packedKps);
    // crypto_sign puts the 64-byte signature in front of the message. With a 32-byte digest the
    // seal is 96 bytes, the size verifySeal() insists on.
    QByteArray seal(crypto_sign_BYTES + digest.size(), '\0');
    unsigned long long len = 0;
    crypto_sign(reinterpret_cast<unsigned char*>(seal.data()), &len,
                reinterpret_cast<const unsigned char*>(digest.constData()), quint64(digest.size()),
                reinterpret_cast<const unsigned char*>(m_signSk->constData()));
    return Tervin::pack(PlainMap{{QStringLiteral("kps"), kps}, {QStringLiteral("seal"), seal}});
}

// Opens the seal with the signer's public key and compares the digest inside with a fresh hash of
// the message. The caller must pass the exact bytes that were signed, since a different packing of
// the same map gives another digest.
bool FakeDeviceKeys::verifySeal(const QByteArray& seal, const QByteArray& message, const QByteArray& signPk)
{
    // 96 is a 64-byte signature plus a 32-byte digest. Both sizes are checked first because the
    // call below reads that many bytes without knowing the arrays' lengths.
    if (seal.size() != 96 || signPk.size() != 32) return false;
    unsigned char digest[96];
    unsigned long long len = 0;
    if (crypto_sign_open(digest, &len, reinterpret_cast<const unsigned char*>(seal.constData()), 96,
                         reinterpret_cast<const unsigned char*>(signPk.constData()))
        != 0)
        return false;
    const QByteArray expected = sha256(message);
    return len == 32 && sodium_memcmp(digest, expected.constData(), 32) == 0;
}

// The id is recorded whatever the identity, but adopted only while the type is "tmp". A temporary
// id that arrives after pairAsApp() therefore cannot replace the app's id.
void FakeDeviceKeys::setTmpConnId(const QString& id)
{
    tmpIdsSet << id;
    if (m_idType == QLatin1String("tmp")) m_numericId = id;
}

// Drops the id only if the token still names it. With id "7", "tmp.7" clears it and returns true,
// while "tmp.6" from an earlier connection changes nothing and returns false.
bool FakeDeviceKeys::clearTmpIdIfMatches(const QString& token)
{
    if (m_idType != QLatin1String("tmp") || !m_numericId || token != QStringLiteral("tmp.") + *m_numericId) return false;
    m_numericId.reset();
    return true;
}

// Does no encryption: with an account key set, "Bob" becomes the bytes "sealed:Bob", which a test
// can compare directly. The key's value plays no part.
std::optional<QByteArray> FakeDeviceKeys::encNameWithAK(const QString& name)
{
    if (!m_accountKey) return std::nullopt;
    return QByteArray("sealed:") + name.toUtf8();
}

// ---- FakeNearby, FakeLightEnc ------------------------------------------------------------

NetNearby::SendResult FakeNearby::trySend(const QString& action, bool httpOffline, bool firstAttempt,
                                          const PlainMap&, const std::optional<PlainArray>&)
{
    // Recorded before the decision, so declined offers count as well.
    ++offered;
    offeredActions << action;
    if (!decide) return {};
    return decide(action, httpOffline, firstAttempt);
}

// Ignores the handle and the cancel token and finishes without suspending, with whatever `result`
// the test has set.
QCoro::Task<NearbyRequestResult> FakeNearby::awaitResult(quint64, CancelToken)
{
    // Moved before the result is handed back, so a caller that compares generations across the
    // wait sees the change. The default of -1 leaves the generation as it is.
    if (generationAfterWait >= 0) generation = generationAfterWait;
    co_return result;
}

// Decrypts nothing: rows come back as given, with the trust mark set to verified. `commit` is
// passed through as the second value, which lets a test choose that answer.
std::pair<PlainRows, bool> FakeLightEnc::decryptList(const PlainRows& rows, int sourceKind)
{
    kinds << sourceKind;
    PlainRows out = rows;
    for (auto& r : out) r[QStringLiteral("_md_trust")] = QStringLiteral("verified");
    return {out, commit};
}

PlainMap FakeLightEnc::decryptRecord(const PlainMap& row, const QString&)
{
    PlainMap out = row;
    out[QStringLiteral("_md_trust")] = QStringLiteral("verified");
    return out;
}

// ---- FakeApp -----------------------------------------------------------------------------

FakeApp::FakeApp()
{
    fields.sessionId = QUuid::createUuid();
    AppServicesHooks h;
    // The hooks capture this object, so it must stay at one address and outlive their use. The
    // destructor removes them.
    h.dangerBanner = [this](const QString& m) { danger << m; };
    h.warningBanner = [this](const QString& m) { warning << m; };
    h.successBanner = [this](const QString& m) { success << m; };
    // Records the arguments first, then changes the session fields at once, so code that continues
    // after the logout call already sees the user signed out.
    h.logout = [this](int keyMode, bool purge) {
        logouts << std::make_pair(keyMode, purge);
        logoutNow();
        return true;
    };
    // Returns a copy of the fields as they are at the call. A test can edit `fields` and the next
    // call sees it, while a copy taken earlier stays unchanged.
    h.session = [this] { return fields; };
    h.appVersion = [] { return QStringLiteral("1.0.0"); };
    AppServices::install(h);
}

FakeApp::~FakeApp()
{
    AppServices::reset();
}

void FakeApp::logoutNow()
{
    fields.currAppId.reset();
    fields.currSafeId.reset();
    fields.isAuthenticated = false;
    // A fresh id lets code that remembered the earlier session notice that it is over, even if
    // someone signs in again.
    fields.sessionId = QUuid::createUuid();
}

// ---- Peer --------------------------------------------------------------------------------

Peer& Peer::shared()
{
    // Created on first use and then kept, even if the start failed: later calls return the same
    // object, with isRunning() false, and do not try again. After stopShared() the next call
    // starts a new process.
    if (!PeerEnvironment::s_peer) PeerEnvironment::s_peer = new Peer();
    return *PeerEnvironment::s_peer;
}

void Peer::stopShared()
{
    delete PeerEnvironment::s_peer;
    // Cleared so that the test runner's own teardown is harmless after an earlier manual stop, and
    // shared() can start afresh.
    PeerEnvironment::s_peer = nullptr;
}

// Starts the server and waits for its ready line. The early returns leave the port at 0, which
// isRunning() reports as false, and leave ServerConfig untouched.
Peer::Peer() : m_process(std::make_unique<QProcess>())
{
    m_process->setProgram(QStringLiteral(MV_PEER_PATH));
    m_process->setArguments({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--config-dir"), m_dir.path()});
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start();
    if (!m_process->waitForStarted(mvtest::kStandInBoundMs)) return;
    // The line may arrive in pieces, so output is collected until a newline shows up. The time
    // bound applies to each wait, not to the whole loop.
    QByteArray line;
    while (!line.contains('\n') && m_process->waitForReadyRead(mvtest::kStandInBoundMs)) line += m_process->readAllStandardOutput();
    const QByteArray prefix = "listening 127.0.0.1:";
    if (!line.startsWith(prefix)) return;
    m_port = quint16(line.mid(prefix.size()).trimmed().toUInt());
    const QJsonObject keys = control({{QStringLiteral("cmd"), QStringLiteral("keys")}});
    m_encPk = keys.value(QStringLiteral("enc_pk")).toString();
    m_signPk = keys.value(QStringLiteral("sign_pk")).toString();
    const ServerEndpoint e{baseUrl(), QStringLiteral("ws://127.0.0.1:%1/v3/ws").arg(m_port), m_signPk, m_encPk};
    ServerConfig::setOverride(ServerConfig::Env::prod, e);
    ServerConfig::setOverride(ServerConfig::Env::dev, e);
}

Peer::~Peer()
{
    // Ended before the members go: m_dir is destroyed ahead of m_process, and its folder should
    // not vanish under a running server.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    ServerConfig::clearOverrides();
}

// Uses the same ready-line handshake as Peer but leaves ServerConfig alone, so a test has to point
// its client at this process itself. If the start fails, ok() stays false.
StandInProcess::StandInProcess(const QStringList& args)
{
    m_process.start(QStringLiteral(MV_PEER_PATH), QStringList{QStringLiteral("--port"), QStringLiteral("0")} + args);
    if (!m_process.waitForStarted(mvtest::kStandInBoundMs)) return;
    QByteArray line;
    while (!line.contains('\n') && m_process.waitForReadyRead(mvtest::kStandInBoundMs)) line += m_process.readAllStandardOutput();
    const QByteArray prefix = "listening 127.0.0.1:";
    if (line.startsWith(prefix)) m_port = quint16(line.mid(prefix.size()).trimmed().toUInt());
}

// The base class is constructed first and waits for the ready line, so server.ini is read only
// after that wait. Reading it earlier could find no file or stale values.
DemoStandIn::DemoStandIn(const QString& configDir)
    : StandInProcess({QStringLiteral("--config-dir"), configDir, QStringLiteral("--safe"), QStringLiteral("auto-approve"),
                      QStringLiteral("--demo-vault")}),
      m_configDir(configDir), m_endpoint(endpointIn(configDir))
{
}

void StandInProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

void StandInProcess::stopWith(int signal)
{
    // This check is essential here: QProcess reports process id 0 when nothing runs, and kill()
    // with 0 would signal the test's own process group.
    if (m_process.state() == QProcess::NotRunning) return;
    ::kill(pid_t(m_process.processId()), signal);
    m_process.waitForFinished(5000);
}

QJsonObject StandInProcess::control(const QJsonObject& cmd)
{
    return mvtest::postControl(QStringLiteral("http://127.0.0.1:%1/_control").arg(m_port), cmd);
}

// Needs no running process, just the file. Missing entries become empty strings, which is why
// DemoStandIn::ok() also looks at the base URL.
ServerEndpoint StandInProcess::endpointIn(const QString& configDir)
{
    QSettings ini(configDir + QStringLiteral("/server.ini"), QSettings::IniFormat);
    return ServerEndpoint{ini.value(QStringLiteral("prod/base_url")).toString(), ini.value(QStringLiteral("prod/ws_url")).toString(),
                          ini.value(QStringLiteral("prod/sign_pk")).toString(), ini.value(QStringLiteral("prod/enc_pk")).toString()};
}

QString Peer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/v3").arg(m_port);
}

QJsonObject Peer::control(const QJsonObject& cmd)
{
    return mvtest::postControl(QStringLiteral("http://127.0.0.1:%1/_control").arg(m_port), cmd);
}

QJsonArray Peer::requests()
{
    return control({{QStringLiteral("cmd"), QStringLiteral("requests")}}).value(QStringLiteral("requests")).toArray();
}

// Fetches the whole list anew and keeps its order. Paths are compared only when the argument
// starts with a slash, so "clock" matches an action of that name but not the path "/clock".
QJsonArray Peer::requestsFor(const QString& actionOrPath)
{
    QJsonArray out;
    for (const auto& r : requests()) {
        const QJsonObject o = r.toObject();
        if (o.value(QStringLiteral("action")).toString() == actionOrPath
            || (actionOrPath.startsWith(u'/') && o.value(QStringLiteral("path")).toString() == actionOrPath))
            out.append(o);
    }
    return out;
}

void Peer::queue(const QString& match, QJsonObject spec, int times)
{
    // These three keys overwrite entries of the same name in the spec, which is the callee's own
    // copy.
    spec.insert(QStringLiteral("cmd"), QStringLiteral("queue"));
    spec.insert(QStringLiteral("match"), match);
    spec.insert(QStringLiteral("times"), times);
    control(spec);
}

void Peer::holdAnswers(const QString& match, int times)
{
    queue(match, {{QStringLiteral("after_handling"), true}, {QStringLiteral("held"), true}}, times);
}

int Peer::releaseHeld()
{
    // A missing or unreadable answer also reads as 0, the same as nothing released.
    return control({{QStringLiteral("cmd"), QStringLiteral("release_held")}}).value(QStringLiteral("released")).toInt();
}

int Peer::heldCount()
{
    return control({{QStringLiteral("cmd"), QStringLiteral("held_count")}}).value(QStringLiteral("held")).toInt();
}

// With id "42" the server registers "app.42", while the fake keeps the bare "42". Call it again
// after rotate(), because the public keys are sent just this once.
void Peer::pairAsApp(FakeDeviceKeys& keys, const QString& id)
{
    keys.m_idType = QStringLiteral("app");
    keys.m_numericId = id;
    control({{QStringLiteral("cmd"), QStringLiteral("add_device")},
             {QStringLiteral("id"), QStringLiteral("app.") + id},
             {QStringLiteral("enc_pk"), QString::fromLatin1(keys.m_encPk->toBase64())},
             {QStringLiteral("sign_pk"), QString::fromLatin1(keys.m_signPk->toBase64())}});
}

void runVoid(QCoro::Task<void> task, VirtualClock* clock, int realTimeoutMs)
{
    bool done = false;
    auto wrapper = [](QCoro::Task<void> t, bool& d) -> QCoro::Task<void> {
        co_await std::move(t);
        d = true;
    };
    auto w = wrapper(std::move(task), done);
    mvtest::runUntil(
        [&] {
            // Virtual time jumps straight to the next timer if it is at most 35 s away: one due in
            // 2,000 ms fires on this pass, one due in 60,000 ms stays until the test advances the
            // clock. Without a clock nothing is advanced.
            if (!done && clock) {
                const qint64 next = clock->nextDueInMs();
                if (next >= 0 && next <= 35'000) clock->advance(next);
            }
            return done;
        },
        realTimeoutMs);
}

QByteArray oracleSealed(const QByteArray& serverBoxSk, const QByteArray& serverSignSk, const QByteArray& devicePk,
                        const QJsonObject& header, const QJsonObject& body, const QString& tamper)
{
    // Strings in header and body that start with "b64:" are turned into bytes. "box_other_key"
    // encrypts for a random recipient under a valid seal, so opening the box fails; "n_bit" flips
    // one nonce bit after signing, so the seal no longer fits. Other values change nothing.
    static const QString script = QStringLiteral(R"PY(
import sys, json, base64, hashlib, msgpack, nacl.public, nacl.signing, nacl.utils
a = json.load(sys.stdin)
def conv(v):
    if isinstance(v, str) and v.startswith("b64:"): return base64.b64decode(v[4:])
    if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}
    if isinstance(v, list): return [conv(x) for x in v]
    return v
plain = msgpack.packb({"header": conv(a["header"]), "body": conv(a["body"])}, use_bin_type=True)
recipient = nacl.public.PublicKey(base64.b64decode(a["device_pk"]))
if a["tamper"] == "box_other_key":
    recipient = nacl.public.PrivateKey.generate().public_key
box = nacl.public.Box(nacl.public.PrivateKey(base64.b64decode(a["box_sk"])), recipient)
nonce = nacl.utils.random(24)
ct = box.encrypt(plain, nonce).ciphertext
kps = {"box": ct, "n": nonce}
signed = msgpack.packb(dict(sorted(kps.items())), use_bin_type=True)
seal = nacl.signing.SigningKey(base64.b64decode(a["sign_seed"])).sign(hashlib.sha256(signed).digest())
if a["tamper"] == "n_bit":
    kps["n"] = bytes([nonce[0] ^ 1]) + nonce[1:]
sys.stdout.buffer.write(msgpack.packb({"kps": kps, "seal": bytes(seal)}, use_bin_type=True))
)PY");
    // libsodium's 64-byte signing key begins with its 32-byte seed, and the seed is what PyNaCl's
    // SigningKey expects, hence left(32).
    const QJsonObject args{{QStringLiteral("box_sk"), QString::fromLatin1(serverBoxSk.toBase64())},
                           {QStringLiteral("sign_seed"), QString::fromLatin1(serverSignSk.left(32).toBase64())},
                           {QStringLiteral("device_pk"), QString::fromLatin1(devicePk.toBase64())},
                           {QStringLiteral("header"), header},
                           {QStringLiteral("body"), body},
                           {QStringLiteral("tamper"), tamper}};
    return mvtest::runPython(script, QJsonDocument(args).toJson(QJsonDocument::Compact));
}

}  // namespace nettest
