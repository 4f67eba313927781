#pragma once

// How the stand-in writes one answer: status, headers, a Content-Length that may lie, a chunked
// body in pieces, and answers that wait (a delay in real time, or held until the control
// interface releases them).

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

struct PeerAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    // Delivery options: "announce" (Content-Length to send instead of the real one), "chunked",
    // "chunk_size", "chunk_delay_ms", "headers" (object), "delay_ms", "hold" (a tag), "close"
    // (drop the connection without an answer).
    QJsonObject spec;
};

class PeerDelivery : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void deliver(QPointer<QTcpSocket> socket, PeerAnswer answer);
    // Sends the held answers with `tag` (every held answer when the tag is empty); how many.
    int release(const QString& tag);
    // Held answers whose client is still connected.
    int heldCount() const;
    void clear();

private:
    struct Held {
        QString tag;
        QPointer<QTcpSocket> socket;
        PeerAnswer answer;
    };
    void write(QPointer<QTcpSocket> socket, const PeerAnswer& answer);
    void writeBody(QPointer<QTcpSocket> socket, QByteArray rest, bool chunked, int chunkSize, int delayMs);
    QList<Held> m_held;
};
