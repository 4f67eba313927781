#pragma once

// One request to the support host's ticket API, collected under the ticket client's rules: the
// answer is judged by its head first (a status other than 200 ends the exchange without reading
// the body; so does an announced length over the cap), the body is collected up to exactly the
// cap, and the time-outs (no data for 30 s, 60 s in all) run on the shared clock.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

struct TixExchangeOutcome {
    enum class Kind {
        body,        // status 200, the whole body within the cap
        httpStatus,  // another status (0: no HTTP answer)
        tooLarge,    // announced or received body over the cap
        timedOut,
        failed,      // the transfer failed; `description` says how
    };
    Kind kind = Kind::failed;
    QByteArray body;
    int status = 0;
    QString description;
};

class TixExchange : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 idleTimeoutMs = 30'000;
    static constexpr qint64 totalTimeoutMs = 60'000;

    explicit TixExchange(qint64 maxBytes);
    ~TixExchange() override;

    // Sends GET (no body) or POST (with `body`); the cancel token aborts the transfer.
    void start(QNetworkAccessManager& nam, const QNetworkRequest& request, const std::optional<QByteArray>& body,
               const CancelToken& cancel);

    struct Awaiter {
        TixExchange* x;
        bool await_ready() const { return x->m_outcome.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { x->m_continuation = h; }
        TixExchangeOutcome await_resume() { return std::move(*x->m_outcome); }
    };
    Awaiter outcome() { return Awaiter{this}; }

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    // Ends the exchange early with `outcome` and aborts the transfer.
    void stop(TixExchangeOutcome outcome);
    void finish(TixExchangeOutcome outcome);
    void armIdleTimer();
    void stopTimers();

    const qint64 m_maxBytes;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    bool m_headChecked = false;
    std::optional<TixExchangeOutcome> m_early;    // decided before the transfer ended
    std::optional<TixExchangeOutcome> m_outcome;  // final
    std::coroutine_handle<> m_continuation;
    Clock::TimerId m_idleTimer = 0;
    Clock::TimerId m_totalTimer = 0;
    CancelToken m_cancel;
    int m_cancelId = -1;
};
