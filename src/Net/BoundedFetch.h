#pragma once

// One HTTP exchange with a cap on the response body. Every request of the server connection
// goes through fetchData: a body over the cap is refused (an announced length before any body
// byte, an actual one at the chunk that crosses it), redirects can be refused, and the caller's
// cancel token stops the transfer. The HTTP status is not judged here.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPair>
#include <QPointer>

#include <coroutine>
#include <optional>

#include <qcoro/qcorotask.h>

enum class FetchLimit { standard, large };
enum class FetchPolicy { normal, control };

// The only error of the cap itself; callers word it.
enum class BoundedHTTPErr { tooLarge };

struct HttpResponseHead {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QUrl url;
};

struct FetchError {
    enum class Kind { tooLarge, cancelled, timedOut, badServerResponse, transport };
    Kind kind = Kind::transport;
    QString description;  // readable text of the failure (never a URL or a secret)
};

struct FetchResult {
    std::optional<FetchError> error;
    QByteArray body;
    std::optional<HttpResponseHead> response;
    bool ok() const { return !error.has_value(); }
};

qint64 fetchLimitBytes(FetchLimit limit);

// True for the reply errors that only report an HTTP error status (4xx, 5xx): such a reply is
// an answer with a body. Every other error, a protocol failure included, is a failed transfer.
bool isHttpStatusError(QNetworkReply::NetworkError err);

// Texts of the failures that have no transport description of their own.
QString cancelledDescription();
QString timedOutDescription();
QString connectionLostDescription();
QString badServerResponseDescription();

// Collects one response under the cap. One per fetch, built only with its two settings.
class BoundedCollector : public QObject {
    Q_OBJECT
public:
    BoundedCollector(qint64 maxBytes, bool allowsRedirects);
    BoundedCollector() = delete;
    ~BoundedCollector() override;

    // Starts the transfer, unless the caller was cancelled already (then nothing is sent).
    void start(QNetworkAccessManager& nam, const QNetworkRequest& request, const QByteArray& method,
               const QByteArray& body, qint64 idleTimeoutMs, qint64 totalTimeoutMs);
    // Cancellation of the calling task; any thread-safe order with completion.
    void requestCancel();

    // `co_await collector.outcome()` resumes once with the outcome.
    struct Awaiter {
        BoundedCollector* c;
        bool await_ready() const { return c->isDone(); }
        void await_suspend(std::coroutine_handle<> h) { c->attach(h); }
        FetchResult await_resume() { return c->takeResult(); }
    };
    Awaiter outcome() { return Awaiter{this}; }
    bool isDone() const;
    void attach(std::coroutine_handle<> h);
    FetchResult takeResult();

    qint64 maxBytes() const { return m_maxBytes; }

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onTimeout();
    void finish(FetchResult result);
    void armIdleTimer();

    const qint64 m_maxBytes;
    const bool m_allowsRedirects;
    mutable QMutex m_lock;
    std::coroutine_handle<> m_continuation;
    QByteArray m_buffer;
    std::optional<HttpResponseHead> m_response;
    bool m_overflow = false;
    bool m_cancelRequested = false;
    bool m_timedOut = false;
    bool m_bodyFailed = false;  // a failure other than the status was reported
    std::optional<FetchResult> m_result;  // the outcome once the transfer ended
    QPointer<QNetworkReply> m_reply;
    qint64 m_idleTimeoutMs = 0;
    Clock::TimerId m_idleTimer = 0;
    Clock::TimerId m_totalTimer = 0;
};

// The request's own timeout is an idle bound (no data for that long); the control policy adds a
// 30-second bound on the whole transfer. Both run on the shared clock.
QCoro::Task<FetchResult> fetchData(QNetworkRequest request, QByteArray method, QByteArray body, FetchLimit limit,
                                   FetchPolicy policy, qint64 timeoutMs = 60'000, CancelToken cancel = {});
