#include "Net/BoundedFetch.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QNetworkAccessManager>

#include <algorithm>
#include <cstring>

bool isHttpStatusError(QNetworkReply::NetworkError err)
{
    switch (err) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

namespace {

// A request body that can be read once. The network stack resends a request by itself when its
// connection closes before any answer; for a write the server may already have carried out
// (a creation whose answer was lost), that silent second sending would write it twice. Read from
// this device, a resend fails instead, and the caller decides (a creation looks for itself first).
class OneShotBody final : public QIODevice {
public:
    OneShotBody(QByteArray data, QObject* parent) : QIODevice(parent), m_data(std::move(data))
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override { return qint64(m_data.size()) - m_pos + QIODevice::bytesAvailable(); }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min<qint64>(max, qint64(m_data.size()) - m_pos);
        if (n <= 0) return m_pos >= m_data.size() ? -1 : 0;
        memcpy(out, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

// One access manager per thread that fetches (the GUI thread in practice). Each fetch still has
// its own collector, so no buffer or callback outlives it.
QNetworkAccessManager& manager()
{
    static thread_local QNetworkAccessManager* nam = new QNetworkAccessManager();
    return *nam;
}

}  // namespace

qint64 fetchLimitBytes(FetchLimit limit)
{
    return limit == FetchLimit::large ? 4'456'448 : 1'048'576;
}

QString cancelledDescription()
{
    return QStringLiteral("cancelled");
}

QString timedOutDescription()
{
    return QStringLiteral("The request timed out.");
}

QString connectionLostDescription()
{
    return QStringLiteral("The network connection was lost.");
}

QString badServerResponseDescription()
{
    return QStringLiteral("The server returned a bad response.");
}

BoundedCollector::BoundedCollector(qint64 maxBytes, bool allowsRedirects)
    : m_maxBytes(maxBytes), m_allowsRedirects(allowsRedirects)
{
}

BoundedCollector::~BoundedCollector()
{
    if (m_idleTimer) Clock::shared().cancel(m_idleTimer);
    if (m_totalTimer) Clock::shared().cancel(m_totalTimer);
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void BoundedCollector::start(QNetworkAccessManager& nam, const QNetworkRequest& requestIn, const QByteArray& method,
                             const QByteArray& body, qint64 idleTimeoutMs, qint64 totalTimeoutMs)
{
    {
        QMutexLocker locker(&m_lock);
        if (m_cancelRequested) {
            m_result = FetchResult{FetchError{FetchError::Kind::cancelled, cancelledDescription()}, {}, {}};
            return;
        }
    }
    QNetworkRequest request = requestIn;
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         m_allowsRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                           : QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0);  // time-outs run on the shared clock instead
    if (body.isNull() && method == "GET") {
        m_reply = nam.get(request);
    } else if (method == "POST") {
        // Sent once: never resent by the network stack behind the caller's back.
        request.setHeader(QNetworkRequest::ContentLengthHeader, qint64(body.size()));
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        // The body lives as long as the reply that reads it (a reply that is aborted still reads
        // on until it is deleted).
        auto* upload = new OneShotBody(body, nullptr);
        m_reply = nam.sendCustomRequest(request, method, upload);
        upload->setParent(m_reply);
    } else {
        m_reply = nam.sendCustomRequest(request, method, body);
    }
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &BoundedCollector::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &BoundedCollector::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &BoundedCollector::onFinished);
    // A reply can report its status error first and a broken body after it; error() then still
    // names the status, so every failure reported on the way is kept.
    connect(m_reply, &QNetworkReply::errorOccurred, this, [this](QNetworkReply::NetworkError err) {
        if (!isHttpStatusError(err)) m_bodyFailed = true;
    });
    m_idleTimeoutMs = idleTimeoutMs;
    armIdleTimer();
    if (totalTimeoutMs > 0)
        m_totalTimer = Clock::shared().schedule(totalTimeoutMs, [this] {
            m_totalTimer = 0;
            onTimeout();
        });
}

void BoundedCollector::armIdleTimer()
{
    if (m_idleTimer) Clock::shared().cancel(m_idleTimer);
    m_idleTimer = 0;
    if (m_idleTimeoutMs > 0)
        m_idleTimer = Clock::shared().schedule(m_idleTimeoutMs, [this] {
            m_idleTimer = 0;
            onTimeout();
        });
}

void BoundedCollector::onTimeout()
{
    {
        QMutexLocker locker(&m_lock);
        if (m_result) return;
        m_timedOut = true;
    }
    if (m_reply) m_reply->abort();
}

void BoundedCollector::requestCancel()
{
    {
        QMutexLocker locker(&m_lock);
        m_cancelRequested = true;
    }
    if (m_reply && m_reply->isRunning()) m_reply->abort();
}

void BoundedCollector::onMetaData()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    bool cancel = false;
    {
        QMutexLocker locker(&m_lock);
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > m_maxBytes) {
            // Refused on the announcement: no body byte is read.
            m_overflow = true;
            cancel = true;
        } else {
            HttpResponseHead head;
            head.status = status.toInt();
            head.headers = m_reply->rawHeaderPairs();
            head.url = m_reply->url();
            m_response = head;
        }
    }
    if (cancel) m_reply->abort();
}

void BoundedCollector::onReadyRead()
{
    armIdleTimer();
    bool cancel = false;
    {
        QMutexLocker locker(&m_lock);
        const QByteArray chunk = m_reply->readAll();
        if (m_overflow) {
            cancel = true;
        } else if (qint64(m_buffer.size()) + qint64(chunk.size()) > m_maxBytes) {
            m_overflow = true;
            m_buffer = QByteArray();  // drop the storage at once
            cancel = true;
        } else {
            m_buffer.append(chunk);
        }
    }
    if (cancel) m_reply->abort();
}

void BoundedCollector::onFinished()
{
    if (m_idleTimer) Clock::shared().cancel(m_idleTimer);
    if (m_totalTimer) Clock::shared().cancel(m_totalTimer);
    m_idleTimer = m_totalTimer = 0;
    if (!m_overflow && m_reply->bytesAvailable() > 0) onReadyRead();

    FetchResult result;
    {
        QMutexLocker locker(&m_lock);
        const QNetworkReply::NetworkError err = m_reply->error();
        // Errors that only report the HTTP status (4xx/5xx) are answers, not transport failures.
        // Protocol failures (a broken chunked body) and failed resends are not: their body is
        // incomplete.
        const bool httpAnswer =
            m_response && !m_bodyFailed && (err == QNetworkReply::NoError || isHttpStatusError(err));
        if (m_overflow) {
            result.error = FetchError{FetchError::Kind::tooLarge, QStringLiteral("tooLarge")};
        } else if (m_cancelRequested && !httpAnswer) {
            result.error = FetchError{FetchError::Kind::cancelled, cancelledDescription()};
        } else if (m_timedOut) {
            result.error = FetchError{FetchError::Kind::timedOut, timedOutDescription()};
        } else if (!httpAnswer && err != QNetworkReply::NoError) {
            result.error = FetchError{FetchError::Kind::transport, m_reply->errorString()};
        } else if (m_response) {
            result.body = m_buffer;
            result.response = m_response;
        } else {
            result.error = FetchError{FetchError::Kind::badServerResponse, badServerResponseDescription()};
        }
        m_buffer = QByteArray();
    }
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
    finish(std::move(result));
}

void BoundedCollector::finish(FetchResult result)
{
    std::coroutine_handle<> h;
    {
        QMutexLocker locker(&m_lock);
        m_result = std::move(result);
        h = std::exchange(m_continuation, {});
    }
    // Resume on a later turn: the caller's frame owns this collector, and the reply's signal
    // that brought us here must have returned before that frame can end.
    if (h) QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
}

bool BoundedCollector::isDone() const
{
    QMutexLocker locker(&m_lock);
    return m_result.has_value();
}

void BoundedCollector::attach(std::coroutine_handle<> h)
{
    QMutexLocker locker(&m_lock);
    m_continuation = h;
}

FetchResult BoundedCollector::takeResult()
{
    QMutexLocker locker(&m_lock);
    return std::move(*m_result);
}

QCoro::Task<FetchResult> fetchData(QNetworkRequest request, QByteArray method, QByteArray body, FetchLimit limit,
                                   FetchPolicy policy, qint64 timeoutMs, CancelToken cancel)
{
    BoundedCollector collector(fetchLimitBytes(limit), policy == FetchPolicy::normal);
    const int cancelId = cancel.onCancel([&collector] { collector.requestCancel(); });
    collector.start(manager(), request, method, body, timeoutMs, policy == FetchPolicy::control ? 30'000 : 0);
    FetchResult result = co_await collector.outcome();
    cancel.removeCallback(cancelId);
    co_return result;
}

#include "moc_BoundedFetch.cpp"
