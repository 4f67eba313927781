/*
 * Probes the server while active and turns the answers into the isOffline flag. start() opens a
 * period and schedule() arms one immediate tick plus a repeating one; tick() sends an API ping
 * when a token is held and a plain GET otherwise. A failed probe ends in goOffline(), which stops
 * the timer, and markOnline() arms it again. m_pingGeneration ties each tick to its period, so it
 * must go up before schedule() captures it.
 */
#include "Net/HttpPollingMgr.h"

#include "Net/API.h"
#include "Net/BoundedFetch.h"
#include "Platform/AppLogger.h"

#include <QCoreApplication>
#include <QPointer>

HttpPollingMgr::HttpPollingMgr(API* api) : m_api(api) {}

HttpPollingMgr::~HttpPollingMgr() = default;

HttpPollingMgr& HttpPollingMgr::shared()
{
    // Created on first use and never deleted. The first caller may be on another thread, so the
    // object moves to the application's thread; without an application object it stays on the
    // creating one.
    static HttpPollingMgr* instance = [] {
        auto* p = new HttpPollingMgr();
        if (QCoreApplication::instance()) p->moveToThread(QCoreApplication::instance()->thread());
        return p;
    }();
    return *instance;
}

API& HttpPollingMgr::api() const
{
    return m_api ? *m_api : API::shared();
}

void HttpPollingMgr::setActive(bool v)
{
    if (m_isActive == v) return;
    // The field changes before the signal, so a slot that reads isActive() sees the new value. The
    // other two setters keep the same order.
    m_isActive = v;
    Q_EMIT isActiveChanged(v);
}

void HttpPollingMgr::setOffline(bool v)
{
    if (m_isOffline == v) return;
    m_isOffline = v;
    Q_EMIT isOfflineChanged(v);
}

void HttpPollingMgr::setPinging(bool v)
{
    if (m_isPinging == v) return;
    m_isPinging = v;
    Q_EMIT isPingingChanged(v);
}

void HttpPollingMgr::start(const std::optional<QString>& token)
{
    // A start during a running period is ignored together with its token; a different token needs
    // stop() first.
    if (m_isActive) return;
    m_currToken = token;
    setActive(true);
    setOffline(false);
    ++m_pingGeneration;
    schedule();
}

void HttpPollingMgr::stop()
{
    if (!m_isActive) return;
    m_pingTimer.stop();
    setActive(false);
    setOffline(false);
    // A tick still queued holds the old number and returns at once, even if start() has run again
    // by then. The token is kept until clearToken() or the next start().
    ++m_pingGeneration;
}

bool HttpPollingMgr::markOnline()
{
    if (!m_isOffline) return false;
    logInfo(QStringLiteral("[HTTP] 離線期間請求已成功"));
    setOffline(false);
    ++m_pingGeneration;
    schedule();
    return m_currToken.has_value();
}

void HttpPollingMgr::goOffline()
{
    if (m_isOffline) return;
    logWarning(QStringLiteral("[HTTP] 已標記離線並停止 ping"));
    setOffline(true);
    m_pingTimer.stop();
}

void HttpPollingMgr::schedule()
{
    m_pingTimer.stop();
    const qint64 g = m_pingGeneration;
    // One probe at once, then one per interval; a tick of an older generation does nothing.
    QPointer<HttpPollingMgr> self(this);
    Clock::shared().schedule(0, [self, g] {
        if (self) self->tick(g);
    });
    m_pingTimer.start(pingItvMs, true, [self, g] {
        if (self) self->tick(g);
    });
}

QCoro::Task<void> HttpPollingMgr::tick(qint64 g)
{
    if (!m_isActive || m_pingGeneration != g) co_return;
    // The poller can be destroyed while a ping is awaited, so this pointer is tested after the
    // co_await, before a member is touched.
    QPointer<HttpPollingMgr> self(this);
    setPinging(true);
    if (m_currToken) {
        const bool ok = co_await kpsPing();
        if (!self) co_return;
        // A late failure says nothing about the current period: a ping sent in generation 4 that
        // fails when the counter is at 5 does not call goOffline().
        if (!ok && m_isActive && m_pingGeneration == g) {
            logWarning(QStringLiteral("[HTTP] KPS ping failed → offline (離線優先，不登出)"));
            goOffline();
        }
    } else {
        co_await simplePing();
        if (!self) co_return;
    }
    setPinging(false);
}

QCoro::Task<bool> HttpPollingMgr::kpsPing()
{
    QPointer<HttpPollingMgr> self(this);
    API& a = api();
    const API::SessionGuard guard = a.makeSessionGuard();
    if (!guard()) co_return false;
    API::RequestOptions o;
    o.action = QStringLiteral("ping");
    o.quiet = true;
    o.attempt = 0;
    o.allowNearby = true;
    // sendLocked takes the request lock around the one attempt and checks the guard after it.
    const API::RequestOutcome out = co_await a.sendLocked(std::move(o), guard);
    // A session that changed during the wait makes the ping fail, whatever the server answered.
    if (!self || !guard()) co_return false;
    if (!out.ok()) co_return false;
    const auto data = plainText(out.value(), QStringLiteral("data"));
    if (!data || *data != QLatin1String("pong")) co_return false;
    if (m_isOffline) {
        logSuccess(QStringLiteral("[HTTP] 已復原上線"));
        setOffline(false);
    }
    co_return true;
}

QCoro::Task<void> HttpPollingMgr::simplePing()
{
    QPointer<HttpPollingMgr> self(this);
    QUrl url = api().baseUrl();
    QString path = url.path();
    // The slash is added only when absent, and the first character of pingPath is dropped in
    // exchange: a base path of "/v1" becomes "/v1/" before the rest is appended.
    if (!path.endsWith(u'/')) path += u'/';
    path += API::pingPath.mid(1);
    url.setPath(path);
    QNetworkRequest req(url);
    const FetchResult r = co_await fetchData(req, QByteArrayLiteral("GET"), {}, FetchLimit::standard,
                                             FetchPolicy::normal, simplePingTimeoutMs);
    if (!self) co_return;
    // This coroutine hands tick() no result, so each failure below logs its own reason and goes
    // offline itself.
    if (r.error) {
        logError(QStringLiteral("[HTTP] Simple Ping 失敗：") + r.error->description);
        goOffline();
        co_return;
    }
    if (!r.response) {
        logError(QStringLiteral("[HTTP] Ping 回應型別無效"));
        goOffline();
        co_return;
    }
    if (r.response->status != 200) {
        logError(QStringLiteral("[HTTP] Ping 狀態碼：") + QString::number(r.response->status));
        goOffline();
        co_return;
    }
    const QString text = QString::fromUtf8(r.body);
    const bool utf8 = text.toUtf8() == r.body;  // no replacement characters: the body was UTF-8
    // A prefix is enough here, so "pong" followed by a newline passes; kpsPing() wants the exact
    // word.
    if (utf8 && text.startsWith(QLatin1String("pong"))) {
        if (m_isOffline) {
            logSuccess(QStringLiteral("[HTTP] Simple Ping 成功，已復原上線"));
            setOffline(false);
        }
        co_return;
    }
    logError(QStringLiteral("[HTTP] Ping 回應格式無效"));
    goOffline();
}

#include "moc_HttpPollingMgr.cpp"
