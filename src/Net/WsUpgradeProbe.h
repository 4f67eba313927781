#pragma once

// Reads the HTTP status and headers of a refused WebSocket upgrade. QWebSocket (Qt 6.4) reports
// only the status of a refused upgrade, inside its error text, and never the headers, yet a
// server that is busy answers 503 with a "Retry-After" that the reconnect must honour. After
// such a refusal the WebSocket manager sends one upgrade request of its own (a fresh signed URL,
// the same handshake headers) on a plain or TLS socket and reads only the response head; the
// socket is closed right after, whatever the answer. The URL is a credential and is never
// logged or kept.

#include "Platform/Clock.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QTcpSocket;

struct UpgradeResponseHead {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;  // names as sent
    // The first header of that name, compared without regard to case.
    std::optional<QByteArray> header(const QByteArray& name) const;
};

// Parses "HTTP/1.1 503 Service Unavailable\r\nName: value\r\n...\r\n\r\n" (the head only; bytes
// after the blank line are ignored). Nothing when the status line or a header line is malformed.
std::optional<UpgradeResponseHead> parseUpgradeResponseHead(const QByteArray& bytes);

// The shortest wait a refused upgrade asks for, in whole seconds: a "Retry-After" of decimal
// digits with an optional sign that is at least 1 gives min(value, 60); a missing, empty,
// non-numeric or smaller value gives 1.
qint64 retryAfterMinWaitSec(const std::optional<QByteArray>& value);

// True when QWebSocket's error text of a refused upgrade names the HTTP status 503.
bool isBusyUpgradeError(const QString& errorText);

class WsUpgradeProbe : public QObject {
    Q_OBJECT
public:
    static constexpr int maxHeadBytes = 16 * 1024;
    using Done = std::function<void(std::optional<UpgradeResponseHead>)>;

    WsUpgradeProbe();
    ~WsUpgradeProbe() override;

    // Sends the upgrade request for `url` (ws or wss) and calls `done` once with the parsed
    // head, or with nothing on any failure or after `timeoutMs` on the shared clock.
    void start(const QUrl& url, qint64 timeoutMs, Done done);
    // Stops without calling `done`.
    void cancel();

private:
    void onConnected();
    void onReadyRead();
    void finish(std::optional<UpgradeResponseHead> head);

    QTcpSocket* m_socket = nullptr;
    QByteArray m_request;
    QByteArray m_buffer;
    Done m_done;
    Clock::TimerId m_timer = 0;
    bool m_finished = false;
};
