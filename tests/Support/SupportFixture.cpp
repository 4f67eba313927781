#include "SupportFixture.h"

#include "Net/API.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace supporttest {

namespace {

class PeerEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        // Runs once the tests have finished; the pointer is still null if no test asked for the
        // peer. Clearing it makes a later shared() start a new process.
        delete s_peer;
        s_peer = nullptr;
    }
    static SupportPeerProcess* s_peer;
};
SupportPeerProcess* PeerEnvironment::s_peer = nullptr;
// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PeerEnvironment);

// The time stamp itself contains a space, so the message starts after the second one: "D T some
// text" gives "some text". With fewer than two spaces the search ends at -1 and the whole text is
// returned.
QString fullMessage(const SystemLogRecord& r)
{
    // The captured text is the time stamp, a space, then the message.
    const qsizetype space = r.full.indexOf(u' ', r.full.indexOf(u' ') + 1);
    return space < 0 ? r.full : r.full.mid(space + 1);
}

}  // namespace

// ---- the stand-in process --------------------------------------------------------------------

SupportPeerProcess& SupportPeerProcess::shared()
{
    if (!PeerEnvironment::s_peer) PeerEnvironment::s_peer = new SupportPeerProcess();
    return *PeerEnvironment::s_peer;
}

SupportPeerProcess::SupportPeerProcess() : m_process(std::make_unique<QProcess>())
{
    m_process->setProgram(QStringLiteral(MV_SUPPORT_PEER_PATH));
    // Port 0 lets the system pick a free port, which is why the real number has to be read from
    // the process's output.
    m_process->setArguments({QStringLiteral("--port"), QStringLiteral("0")});
    m_process->start();
    if (!m_process->waitForStarted(mvtest::kStandInBoundMs)) return;
    QByteArray line;
    while (!line.contains('\n') && m_process->waitForReadyRead(mvtest::kStandInBoundMs)) line += m_process->readAllStandardOutput();
    const QByteArray prefix = "listening 127.0.0.1:";
    if (line.startsWith(prefix)) m_port = quint16(line.mid(prefix.size()).trimmed().toUInt());
}

SupportPeerProcess::~SupportPeerProcess()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

QString SupportPeerProcess::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

QJsonObject SupportPeerProcess::control(const QJsonObject& cmd)
{
    return mvtest::postControl(origin() + QStringLiteral("/_control"), cmd);
}

QJsonArray SupportPeerProcess::requests()
{
    return control({{QStringLiteral("cmd"), QStringLiteral("requests")}}).value(QStringLiteral("requests")).toArray();
}

QJsonArray SupportPeerProcess::requestsFor(const QString& op)
{
    QJsonArray out;
    // requests() is evaluated once, so the filter works on a single snapshot from the peer.
    for (const auto& r : requests())
        if (r.toObject().value(QStringLiteral("op")).toString() == op) out.append(r);
    return out;
}

void SupportPeerProcess::queue(const QString& match, QJsonObject spec, int times)
{
    // The three control keys are written into the test's own reply description and replace entries
    // of the same name.
    spec.insert(QStringLiteral("cmd"), QStringLiteral("queue"));
    spec.insert(QStringLiteral("match"), match);
    spec.insert(QStringLiteral("times"), times);
    control(spec);
}

int SupportPeerProcess::held()
{
    return control({{QStringLiteral("cmd"), QStringLiteral("held")}}).value(QStringLiteral("held")).toInt();
}

bool SupportPeerProcess::waitHeld(int n)
{
    return mvtest::runUntil([&] { return held() >= n; }, 10'000);
}

void SupportPeerProcess::release(const QString& tag)
{
    control({{QStringLiteral("cmd"), QStringLiteral("release")}, {QStringLiteral("tag"), tag}});
}

// ---- tasks -----------------------------------------------------------------------------------

Running::Running(QCoro::Task<void> task)
{
    // The task and the flag are passed as parameters because those are kept in the coroutine's
    // frame; captures would die with the temporary lambda at the end of this statement. If the
    // task throws, the flag stays false and wait() runs into its timeout.
    m_task.emplace([](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
        co_await std::move(t);
        *d = true;
    }(std::move(task), m_done));
}

bool Running::wait(int timeoutMs)
{
    return mvtest::runUntil([this] { return *m_done; }, timeoutMs);
}

// ---- fixture ---------------------------------------------------------------------------------

SupportFixture::SupportFixture()
{
    // The default is a signed-in user; a test may change these members in its body, since the
    // hooks read them at each call.
    session.isAuthenticated = true;
    session.currSafeId = safe1;
    session.nickname = QStringLiteral("Ann");
    session.currAppId = QStringLiteral("678");
    version = SupportVersion{1, 4, 2, QStringLiteral("87")};
}

SupportFixture::~SupportFixture() = default;

void SupportFixture::SetUp()
{
    // A fatal failure here skips the test body, but GoogleTest still calls TearDown().
    ASSERT_TRUE(peer().isRunning()) << "the support stand-in did not start";
    // The process is shared between tests, so replies and requests left by an earlier one must not
    // be counted in this one.
    peer().control({{QStringLiteral("cmd"), QStringLiteral("reset")}});
    Keychain::setShared(&keychain);
    SupportServicesHooks hooks;
    hooks.session = [this] { return session; };
    hooks.version = [this] { return version; };
    SupportServices::install(std::move(hooks));
    API::shared().setUseDevServer(false);
    // Comes last so that lines logged by the steps above do not enter the counts.
    logs.clear();
}

void SupportFixture::TearDown()
{
    // Events still waiting are handled while the hooks and the keychain are in place.
    mvtest::processEvents();
    SupportServices::reset();
    Keychain::setShared(nullptr);
}

void SupportFixture::setDev(bool dev)
{
    API::shared().setUseDevServer(dev);
}

int SupportFixture::lines(const QString& msg) const
{
    int n = 0;
    // A record counts once, whether the text equals its message or its full line with the time
    // stamp.
    for (const auto& r : logs.records())
        if (fullMessage(r) == msg || r.full == msg) ++n;
    return n;
}

int SupportFixture::linesStartingWith(const QString& prefix) const
{
    int n = 0;
    for (const auto& r : logs.records())
        if (fullMessage(r).startsWith(prefix)) ++n;
    return n;
}

}  // namespace supporttest
