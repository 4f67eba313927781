#pragma once

// One release download: streamed into a temporary file beside the program it will replace and
// verified as the bytes arrive, so nothing of it is held in memory and nothing is checked in one
// long step at the end. Refused before any byte is fetched when the link is plain http to another
// host than this machine, when the announced length exceeds maxLength, or when no valid key can
// verify it; refused at the response head when the server announces more than the feed did. A
// redirect is followed only to https (the signature decides whether the bytes are the release).
// The whole transfer has a time limit on the shared clock; past it the download ends as failed.

#include "Packages/Tamsel/TamselFeed.h"
#include "Packages/Tamsel/TamselSignature.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;

class TamselDownload final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxLength = qint64(512) << 20;  // 512 MiB
    static constexpr qint64 timeLimitMs = 30 * 60 * 1000;   // 30 minutes
    static constexpr int maxRedirects = 5;

    struct Failure {
        bool notVerified = false;  // the bytes (or the key) are the reason, not the transfer
        QString description;
    };

    // `folder`: where the temporary file is made (the program's own folder, so the install is
    // one rename on the same file system).
    TamselDownload(TamselFeedItem item, QByteArray publicKey, QString folder, QObject* parent = nullptr);
    ~TamselDownload() override;

    // Starts the transfer, or fails at once (then `done` is emitted on a later turn).
    void start(QNetworkAccessManager& nam);
    // Bytes received since the last report.
    std::function<void(quint64)> onData;

    bool finished() const { return m_finished; }
    const std::optional<Failure>& failure() const { return m_failure; }
    // The verified file once `done` came without a failure; the caller owns it from here.
    std::unique_ptr<QTemporaryFile> takeFile();

    // Whether a link may be fetched: https, or plain http to this machine only.
    static bool allowedLink(const QUrl& url);

Q_SIGNALS:
    void done();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void stop(Failure failure);
    void end();
    bool isRedirectStatus() const;

    TamselFeedItem m_item;
    TamselVerifier m_verifier;
    QString m_folder;
    std::unique_ptr<QTemporaryFile> m_file;
    QPointer<QNetworkReply> m_reply;
    quint64 m_timer = 0;
    bool m_finished = false;
    std::optional<Failure> m_failure;
};
