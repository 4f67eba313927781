/*
 * Runs a pairing attempt as a coroutine: handshake, check of the temporary identity, socket
 * connection, QR code, countdown. The phone's answer then arrives as a notification, is checked
 * and committed. startPairing takes a new generation number and passes it to the run, the
 * countdown and the result subscription, which compare it with m_generation before they act.
 * Success, failure, expiry and cancelling raise the number first and call tearDown second, so
 * callbacks still under way find themselves outdated. Observers get changed() and read the state
 * again through the getters.
 */
#include "App/PairingVM.h"

#include "App/AppNet.h"
#include "App/QRCodeGenerator.h"
#include "Core/AppServices.h"
#include "Core/CryptoMgr.h"
#include "Platform/AppLogger.h"
#include "Platform/PrivateText.h"

#include <QHostInfo>
#include <QPointer>
#include <QSet>
#include <QSysInfo>

#include <coroutine>

namespace {

const QString kPairingTag = QStringLiteral("[PairingVM] ");
const QString kNetworkMessage = QStringLiteral("Unable to connect to server. Please check your internet connection.");
const QString kInvalidReason = QStringLiteral("Invalid server response");
const QString kInvalidMessage = QStringLiteral("Server returned invalid data. Please try again.");

// An absent token counts as not temporary. pairingRun cuts four characters off the token, the
// length of this prefix, so the two must change together.
bool isTmpToken(const std::optional<QString>& token)
{
    return token && token->startsWith(QLatin1String("tmp."));
}

}  // namespace

// The connection wait: resumed exactly once, by the first of connected, time-out or tear-down.
struct PairingVM::Wait {
    // Empty until the first finish(). It also covers a finish() that comes before anyone waits:
    // await_ready then sees the value and the coroutine does not suspend.
    std::optional<bool> result;
    std::coroutine_handle<> waiter;
    void finish(bool v)
    {
        if (result) return;
        result = v;
        // The handle is taken out before resuming, so it cannot be resumed twice. The coroutine
        // runs on inside this call, so nothing here may touch the Wait afterwards.
        if (auto h = std::exchange(waiter, {})) h.resume();
    }
    // Holds a plain pointer: the waiting frame keeps the Wait alive, and a shared pointer in a
    // co_await temporary is not destroyed reliably by every compiler.
    struct Awaiter {
        Wait* w;
        bool await_ready() const { return w->result.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { w->waiter = h; }
        bool await_resume() const { return *w->result; }
    };
};

PairingVM::PairingVM(QObject* parent) : QObject(parent), m_deviceName(defaultDeviceName())
{
    logInfo(kPairingTag + QStringLiteral("已完成初始化"));
}

PairingVM::~PairingVM()
{
    // A QPointer to this object is cleared only in ~QObject, so it still looks valid to a run
    // resumed from here. The raised number is what makes that run stop without calling fail().
    ++m_generation;
    m_runCancel.cancel();
    if (m_countdown) Clock::shared().cancel(m_countdown);
    if (m_wsTimeout) Clock::shared().cancel(m_wsTimeout);
    if (m_resultObserver) NotificationHub::shared().removeObserver(m_resultObserver);
    QObject::disconnect(m_wsStateConn);
    // A run still suspended in the connection wait ends when it sees the generation moved.
    if (auto w = std::exchange(m_wsWait, {})) w->finish(false);
}

QString PairingVM::defaultDeviceName()
{
    // The second lookup is used only when the first gives an empty name.
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QHostInfo::localHostName() : host;
}

void PairingVM::setDeviceName(const QString& name)
{
    // An unchanged name emits nothing. The name is kept exactly as given, even when empty.
    if (m_deviceName == name) return;
    m_deviceName = name;
    Q_EMIT changed();
}

void PairingVM::clearErrMsg()
{
    m_errMsg.reset();
    Q_EMIT changed();
}

void PairingVM::setStatus(PairingStatus s)
{
    m_status = std::move(s);
    Q_EMIT changed();
}

// ---- starting and stopping -------------------------------------------------------------------

void PairingVM::startPairing()
{
    logInfo(kPairingTag + QStringLiteral("正在開始配對流程"));
    CryptoMgr& crypto = CryptoMgr::shared();
    if (!crypto.isPersistentStorageReady()) {
        m_status = PairingStatus::failed(QStringLiteral("Secure storage unavailable"));
        m_errMsg = QStringLiteral("Encryption keys are not ready. Please restart the app.");
        showDangerBanner(*m_errMsg);
        Q_EMIT changed();
        return;
    }
    // The number must move before tearDown, which resumes a run waiting for its connection within
    // the call. Say attempt 1 is waiting: the number becomes 2, the wait ends with false, and run
    // 1 sees it is outdated and returns. In the other order it would call fail() in the middle of
    // this start.
    const qint64 g = ++m_generation;
    tearDown(true);
    // Comes after tearDown, which still reads the connection token to decide whether to
    // disconnect.
    if (const auto token = crypto.connectionToken()) crypto.clearTmpIdIfMatches(*token);
    m_status = PairingStatus::generatingQR();
    m_errMsg.reset();
    Q_EMIT changed();
    // tearDown has cancelled the former token. The run copies this member when it starts, so it
    // needs a fresh one first.
    m_runCancel = CancelToken();
    // A QCoro task starts at once and goes on without its Task object, so none is kept. A run is
    // stopped through the generation number and the cancel token.
    auto run = pairingRun(g);
    Q_UNUSED(run);
}

// Returns to idle from whatever state the model is in; the view also uses it to leave the failed
// page.
void PairingVM::cancelPairing()
{
    logInfo(kPairingTag + QStringLiteral("正在取消配對"));
    ++m_generation;
    tearDown(true);
    m_status = PairingStatus::idle();
    m_qrImage.reset();
    m_qrText.clear();
    m_errMsg.reset();
    Q_EMIT changed();
}

// May be called when nothing is active: a zero id or an empty wait is passed over. Raise
// m_generation before calling, because finishWait can resume a suspended run right here.
void PairingVM::tearDown(bool disconnect)
{
    m_runCancel.cancel();
    if (m_countdown) Clock::shared().cancel(m_countdown);
    m_countdown = 0;
    if (m_resultObserver) NotificationHub::shared().removeObserver(m_resultObserver);
    m_resultObserver = 0;
    finishWait(false);
    // Only a channel running under the temporary identity belongs to pairing.
    if (disconnect && isTmpToken(CryptoMgr::shared().connectionToken())) AppNet::current().wsDisconnect();
}

// Ends the current attempt. The reason becomes part of the status, the message goes to errMsg().
// pairingRun calls this on itself and must return straight after, as its number is then outdated.
void PairingVM::fail(const QString& reason, const QString& message)
{
    logError(kPairingTag + QStringLiteral("配對失敗：") + reason);
    ++m_generation;
    tearDown(true);
    m_status = PairingStatus::failed(reason);
    m_errMsg = message;
    Q_EMIT changed();
}

// ---- the run ------------------------------------------------------------------------------------

QCoro::Task<void> PairingVM::pairingRun(qint64 g)
{
    QPointer<PairingVM> self(this);
    const CancelToken cancel = m_runCancel;
    // To be asked after each co_await before members are used, since the object may have gone or a
    // newer attempt begun meanwhile. The QPointer is tested first; g and cancel live in the
    // coroutine frame and outlast the object.
    const auto current = [&] { return self && self->m_generation == g && !cancel.isCancelled(); };

    logInfo(kPairingTag + QString::fromUtf8("開始 handshake"));
    const bool handshakeOk = co_await AppNet::current().handshake(m_deviceName);
    if (!handshakeOk) {
        // An outdated run leaves silently: the state now belongs to whoever raised the number.
        if (current())
            fail(QString::fromUtf8("Failed to establish temporary connection"), kNetworkMessage);
        co_return;
    }
    if (!current()) co_return;

    const auto token = CryptoMgr::shared().connectionToken();
    if (!isTmpToken(token)) {
        // A paired identity is still held: a QR code would pair nothing, so say so instead of
        // waiting for a scan that cannot come.
        fail(QString::fromUtf8("Device is already paired"),
             QString::fromUtf8("This device is already paired with a Safe. Sign out in Settings, then pair again."));
        co_return;
    }
    // Drops the prefix: "tmp.abc" gives "abc", and the QR text ends in "tmp_id=abc".
    const QString tmpId = token->mid(4);
    logInfo(kPairingTag + QString::fromUtf8("已取得臨時 ID"));
    // Subscribes before the channel opens, so an answer that comes as soon as it is up is not
    // missed.
    observeResult(g);

    const bool connected = co_await connectTmpWs();
    if (!connected) {
        if (current())
            fail(QString::fromUtf8("Failed to establish WebSocket connection"), kNetworkMessage);
        co_return;
    }
    if (!current()) co_return;

    const QString text = qrPrefix + tmpId;
    const auto image = QRCodeGenerator::generate(text, qrSize);
    if (!image) {
        fail(QString::fromUtf8("Failed to generate QR code"), QString::fromUtf8("QR code generation failed. Please try again."));
        co_return;
    }
    m_qrImage = *image;
    m_qrText = text;
    m_status = PairingStatus::waitingForScan();
    logInfo(kPairingTag + QString::fromUtf8("WS 已連線，QR code 已就緒"));
    // Set before changed() is emitted, so observers read 120 seconds and not what an earlier
    // attempt left over.
    startCountdown(g);
    Q_EMIT changed();
}

QCoro::Task<bool> PairingVM::connectTmpWs()
{
    AppNet& net = AppNet::current();
    if (net.wsState() == WsState::connected) co_return true;
    auto wait = std::make_shared<Wait>();
    // finishWait empties the member, while the local pointer keeps the Wait alive until this frame
    // has read the result.
    m_wsWait = wait;
    QPointer<PairingVM> self(this);
    m_wsStateConn = net.onWsStateChanged(this, [self](WsState s) {
        if (self && s == WsState::connected) self->finishWait(true);
    });
    m_wsTimeout = Clock::shared().schedule(wsConnectTimeoutMs, [self] {
        if (!self) return;
        // This timer has fired; a zero id keeps finishWait from cancelling it.
        self->m_wsTimeout = 0;
        self->finishWait(false);
    });
    // Called after the listener and the time-out are in place, so a connection reported during
    // this very call still ends the wait.
    net.wsConnect(true);
    const bool connected = co_await Wait::Awaiter{wait.get()};
    co_return connected;
}

// The first caller decides the result and later ones find no wait. Clean-up comes before finish(),
// which resumes the run at once. On a time-out the run goes on to fail(), tearDown and back into
// this method, where the emptied member makes it return.
void PairingVM::finishWait(bool value)
{
    auto wait = std::exchange(m_wsWait, {});
    if (!wait) return;
    QObject::disconnect(m_wsStateConn);
    if (m_wsTimeout) Clock::shared().cancel(m_wsTimeout);
    m_wsTimeout = 0;
    wait->finish(value);
}

// ---- countdown ----------------------------------------------------------------------------------

void PairingVM::startCountdown(qint64 g)
{
    // Each tick schedules the next one, so at most one countdown timer is pending for an attempt.
    m_remainingSeconds = qrSeconds;
    QPointer<PairingVM> self(this);
    m_countdown = Clock::shared().schedule(1000, [self, g] {
        if (self) self->tick(g);
    });
}

// The first tick leaves 119 seconds; the 120th reaches 0 and expires the code.
void PairingVM::tick(qint64 g)
{
    m_countdown = 0;
    if (m_generation != g) return;
    --m_remainingSeconds;
    Q_EMIT changed();
    if (m_remainingSeconds > 0) {
        QPointer<PairingVM> self(this);
        m_countdown = Clock::shared().schedule(1000, [self, g] {
            if (self) self->tick(g);
        });
        return;
    }
    logWarning(kPairingTag + QStringLiteral("配對逾時"));
    // Takes the same steps as fail(), but with a warning in the log and a banner.
    ++m_generation;
    tearDown(true);
    m_status = PairingStatus::failed(QStringLiteral("QR code expired"));
    m_errMsg = QStringLiteral("Pairing timed out. Please try again.");
    showWarningBanner(QStringLiteral("Pairing timed out. Please scan the QR code within 2 minutes."));
    Q_EMIT changed();
}

// ---- the phone's answer ---------------------------------------------------------------------------

void PairingVM::observeResult(qint64 g)
{
    if (m_resultObserver) NotificationHub::shared().removeObserver(m_resultObserver);
    QPointer<PairingVM> self(this);
    m_resultObserver = NotificationHub::shared().observe(
        QStringLiteral("WsMgr.appAuthResult"), this, [self, g](const Notification& n) {
            // A notification without a map is ignored and does not end the attempt.
            if (!n.object.canConvert<PlainMap>()) return;
            const PlainMap map = n.object.value<PlainMap>();
            // Queued, so the handler runs after the notification has been delivered, as it removes
            // this very observer. The number is compared when the queued call runs: of two waiting
            // answers the first raises it and the second is dropped.
            QMetaObject::invokeMethod(self, [self, g, map] {
                if (self && self->m_generation == g) self->handlePairingPush(map);
            }, Qt::QueuedConnection);
        });
}

// Nothing is committed until the whole answer has passed. A bad field ends the attempt through
// fail(); the phone gets no second try under the same QR code.
void PairingVM::handlePairingPush(const PlainMap& m)
{
    const auto invalid = [this] { fail(kInvalidReason, kInvalidMessage); };
    if (m.empty()) return invalid();
    if (plainText(m, QStringLiteral("status")) != QStringLiteral("done")) return invalid();
    const auto appId = plainText(m, QStringLiteral("app_id"));
    if (!appId) return invalid();
    const auto nick = plainText(m, QStringLiteral("user_nickname"));
    if (!nick) return invalid();
    const auto userEncPk = plainBytes(m, QStringLiteral("user_enc_pk"));
    if (!userEncPk || userEncPk->size() != 32) return invalid();

    const PlainArray* caps = plainArray(m, QStringLiteral("capabilities"));
    if (!caps) return invalid();
    QSet<QString> capSet;
    for (const PlainValue& v : *caps) {
        const auto t = v.toText();
        // Duplicates are caught here because the set would swallow them: "sso" sent twice with the
        // other two would still compare equal below.
        if (!t || capSet.contains(*t)) return invalid();
        capSet.insert(*t);
    }
    // Exactly these three, in whatever order; one missing or one extra is refused.
    if (capSet != QSet<QString>{QStringLiteral("sso"), QStringLiteral("app_data"), QStringLiteral("ap")}) return invalid();

    const PlainMap* access = plainMap(m, QStringLiteral("ap_access"));
    if (!access || plainBool(*access, QStringLiteral("full_access")) != true) return invalid();
    const PlainArray* scopes = plainArray(*access, QStringLiteral("scopes"));
    // The list must be present and empty.
    if (!scopes || !scopes->empty()) return invalid();

    const auto akBox = plainBytes(m, QStringLiteral("account_key_for_ap"));
    if (!akBox || akBox->isEmpty()) {
        logError(kPairingTag + QStringLiteral("配對推送缺少 account_key_for_ap"));
        return invalid();
    }
    auto accountKey = CryptoMgr::shared().openAccountKeyBox(*akBox, *userEncPk);
    if (!accountKey) {
        logError(kPairingTag + QStringLiteral("account_key_for_ap box_open 失敗"));
        return invalid();
    }

    std::optional<QString> safeId;
    if (const PlainValue* v = plainFind(m, QStringLiteral("safe_id"))) {
        // A number and a text are both accepted: 42 is kept as "42". Other types leave the id
        // unset, which is refused below.
        if (auto i = v->toInt64()) safeId = QString::number(*i);
        else if (auto t = v->toText()) safeId = *t;
    }
    if (!safeId) return invalid();

    // Tearing down comes before the commit because tearDown disconnects only while the connection
    // token is a temporary one.
    ++m_generation;
    tearDown(true);
    logInfo(kPairingTag + QStringLiteral("配對成功：app_id=") + *appId + QStringLiteral(", safe_id=") + *safeId);
    QByteArray ak = accountKey->toByteArray();
    const bool committed = CryptoMgr::shared().commitPairing(*appId, *safeId, *nick, m_deviceName, *userEncPk, ak);
    // Overwritten before the result is looked at, so success and failure both pass through it.
    ak.fill('\0');
    if (!committed) {
        const QString message = QStringLiteral("Encryption keys are not ready. Please restart the app.");
        fail(QStringLiteral("Failed to persist pairing data"), message);
        showDangerBanner(message);
        return;
    }
    logSuccess(kPairingTag + QStringLiteral("配對資料與 Account Key 已完整持久化"));
    setStatus(PairingStatus::success(*appId, *nick));
    showSuccessBanner(PrivateText(QStringLiteral("Device paired successfully with %1's account!"), {*nick}));
}

#include "moc_PairingVM.cpp"
