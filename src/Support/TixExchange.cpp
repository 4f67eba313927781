/*
 * Runs one HTTP request to a single outcome that a coroutine awaits. Reply signals, two timers and
 * the cancel token compete to settle it; stop() records an early verdict in m_early and aborts,
 * and finish() stores the final one in m_outcome. In both the first verdict wins. start() must
 * come before the wait, as nothing else leads to an outcome, and the result is moved out once.
 */
#include "Support/TixExchange.h"

#include "Net/BoundedFetch.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

TixExchange::TixExchange(qint64 maxBytes) : m_maxBytes(maxBytes) {}

TixExchange::~TixExchange()
{
    stopTimers();
    if (m_cancelId >= 0) m_cancel.removeCallback(m_cancelId);
    if (m_reply) {
        // abort() emits finished at once; disconnecting first keeps it from calling into an object
        // being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void TixExchange::start(QNetworkAccessManager& nam, const QNetworkRequest& request,
                        const std::optional<QByteArray>& body, const CancelToken& cancel)
{
    m_cancel = cancel;
    if (cancel.isCancelled()) {
        // No coroutine is waiting yet; the awaiter finds the outcome already set and does not
        // suspend.
        finish({TixExchangeOutcome::Kind::failed, {}, 0, cancelledDescription()});
        return;
    }
    m_reply = body ? nam.post(request, *body) : nam.get(request);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &TixExchange::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &TixExchange::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &TixExchange::onFinished);
    m_cancelId = cancel.onCancel([this] { stop({TixExchangeOutcome::Kind::failed, {}, 0, cancelledDescription()}); });
    armIdleTimer();
    m_totalTimer = Clock::shared().schedule(totalTimeoutMs, [this] {
        m_totalTimer = 0;
        stop({TixExchangeOutcome::Kind::timedOut, {}, 0, {}});
    });
}

void TixExchange::armIdleTimer()
{
    if (m_idleTimer) Clock::shared().cancel(m_idleTimer);
    // Each sign of progress moves this deadline but not the total: data at 20 s allows silence
    // until 50 s, while 60 s still ends everything.
    m_idleTimer = Clock::shared().schedule(idleTimeoutMs, [this] {
        // This timer has fired, so its id is cleared before stop() cancels the pending ones.
        m_idleTimer = 0;
        stop({TixExchangeOutcome::Kind::timedOut, {}, 0, {}});
    });
}

void TixExchange::stopTimers()
{
    if (m_idleTimer) Clock::shared().cancel(m_idleTimer);
    if (m_totalTimer) Clock::shared().cancel(m_totalTimer);
    m_idleTimer = m_totalTimer = 0;
}

void TixExchange::onMetaData()
{
    if (m_headChecked || m_early) return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The head stays unchecked, so a later signal tries again.
    if (!status.isValid()) return;
    m_headChecked = true;
    armIdleTimer();
    // The status decides before anything else: redirects and errors are answers, and their
    // bodies are never read.
    if (status.toInt() != 200) {
        stop({TixExchangeOutcome::Kind::httpStatus, {}, status.toInt(), {}});
        return;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_maxBytes) stop({TixExchangeOutcome::Kind::tooLarge, {}, 0, {}});
}

void TixExchange::onReadyRead()
{
    if (m_early) return;
    if (!m_headChecked) onMetaData();
    // The head check may have ended the exchange and cleared m_reply, which is read below.
    if (m_early) return;
    armIdleTimer();
    const QByteArray chunk = m_reply->readAll();
    // A body of exactly the cap is accepted; one byte more is not.
    if (qint64(m_buffer.size()) + qint64(chunk.size()) > m_maxBytes) {
        m_buffer = QByteArray();
        stop({TixExchangeOutcome::Kind::tooLarge, {}, 0, {}});
        return;
    }
    m_buffer.append(chunk);
}

void TixExchange::onFinished()
{
    stopTimers();
    if (m_early) {
        // The early verdict outranks the error that the abort itself caused.
        finish(*m_early);
        return;
    }
    if (!m_headChecked) onMetaData();
    // Testing m_early first matters: a verdict on a finished reply has already cleared m_reply.
    if (!m_early && m_reply->bytesAvailable() > 0) onReadyRead();
    if (m_early) {
        finish(*m_early);
        return;
    }
    TixExchangeOutcome out;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_reply->error() != QNetworkReply::NoError) {
        // A status-200 head followed by a broken transfer is a failed transfer, not an answer.
        out = {TixExchangeOutcome::Kind::failed, {}, 0, m_reply->errorString()};
    } else if (!status.isValid()) {
        out = {TixExchangeOutcome::Kind::httpStatus, {}, 0, {}};
    } else {
        // The status can only be 200 here, as another would have set m_early.
        out = {TixExchangeOutcome::Kind::body, std::exchange(m_buffer, QByteArray()), 200, {}};
    }
    finish(std::move(out));
}

void TixExchange::stop(TixExchangeOutcome outcome)
{
    if (m_early || m_outcome) return;
    m_early = std::move(outcome);
    stopTimers();
    // A reply that is no longer running will not emit finished again, so the exchange is ended
    // directly.
    if (m_reply && m_reply->isRunning()) m_reply->abort();  // emits finished, which ends the exchange
    else if (m_reply && !m_outcome) finish(*m_early);
}

void TixExchange::finish(TixExchangeOutcome outcome)
{
    if (m_outcome) return;
    m_outcome = std::move(outcome);
    if (m_cancelId >= 0) {
        m_cancel.removeCallback(m_cancelId);
        m_cancelId = -1;
    }
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    // Resume on a later turn: the reply's signal that brought us here must return before the
    // caller's frame, which owns this exchange, can end.
    if (auto h = std::exchange(m_continuation, {}))
        QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection);
}

#include "moc_TixExchange.cpp"
