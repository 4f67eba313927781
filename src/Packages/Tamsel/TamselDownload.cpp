/*
 * Fetches one release file, writing each chunk to a temporary file and feeding the same bytes to
 * the signature verifier. start() either refuses or opens the transfer, the reply's signals then
 * drive it, and both success and failure pass through end(), which emits done once. The first
 * failure stored in m_failure wins: later handlers see it and leave the data alone. Call start()
 * once, and takeFile() only after done.
 */
#include "Packages/Tamsel/TamselDownload.h"

#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>

namespace {

QString dlText(const char* text)
{
    return QCoreApplication::translate("Tamsel", text);
}

}  // namespace

bool TamselDownload::allowedLink(const QUrl& url)
{
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") return !url.host().isEmpty();
    if (scheme != u"http") return false;
    // A loopback address itself, not a name that resolves to one.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

// The verifier reads m_item because the parameter has already been moved from; this relies on
// m_item being declared before m_verifier.
TamselDownload::TamselDownload(TamselFeedItem item, QByteArray publicKey, QString folder, QObject* parent)
    : QObject(parent),
      m_item(std::move(item)),
      m_verifier(m_item.version, m_item.length, m_item.signature, std::move(publicKey)),
      m_folder(std::move(folder))
{
}

TamselDownload::~TamselDownload()
{
    if (m_timer) Clock::shared().cancel(m_timer);
    if (m_reply) {
        // Disconnecting first keeps the finished signal that abort() sends from running
        // onFinished() during destruction.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void TamselDownload::start(QNetworkAccessManager& nam)
{
    // The queued call keeps done from being emitted inside start(), so the caller sees the same
    // order of events for a refusal as for a transfer.
    const auto failLater = [this](Failure failure) {
        m_failure = std::move(failure);
        QMetaObject::invokeMethod(this, &TamselDownload::end, Qt::QueuedConnection);
    };
    if (const TamselVerdict early = m_verifier.precheck(); early != TamselVerdict::ok)
        return failLater({true, verdictMessage(early)});
    if (m_item.length > maxLength)
        return failLater({false, dlText("The update is larger than the %1 MiB limit; it was not downloaded.")
                                     .arg(maxLength >> 20)});
    if (!allowedLink(m_item.link))
        return failLater({false, dlText("The update's address is not https; it was not downloaded.")});
    m_file = std::make_unique<QTemporaryFile>(QDir(m_folder).filePath(QStringLiteral(".mirvanta-update-XXXXXX")));
    if (!m_file->open())
        return failLater({false, dlText("The update could not be stored beside the program: %1").arg(m_file->errorString())});

    QNetworkRequest request(m_item.link);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setTransferTimeout(0);  // the time limit runs on the shared clock
    m_reply = nam.get(request);
    // Under this policy Qt follows a redirect only after redirectAllowed. Plain http to a loopback
    // address, accepted for the first link, is refused here.
    connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& to) {
        // Only to https: a plain-http hop could be changed by anyone on the way.
        if (to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && !to.host().isEmpty()) {
            Q_EMIT m_reply->redirectAllowed();
            return;
        }
        stop({false, dlText("The update's download was redirected to an address that is not https; it was not downloaded.")});
    });
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &TamselDownload::onMetaData);
    connect(m_reply, &QNetworkReply::readyRead, this, &TamselDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &TamselDownload::onFinished);
    m_timer = Clock::shared().schedule(timeLimitMs, [this] {
        // Zeroed before stop(), so that end() does not cancel a timer that has already fired.
        m_timer = 0;
        stop({false, dlText("The update's download took longer than %1 minutes; it was stopped.").arg(timeLimitMs / 60'000)});
    });
}

bool TamselDownload::isRedirectStatus() const
{
    const int status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    return status >= 300 && status < 400;
}

void TamselDownload::onMetaData()
{
    // The length of a redirect's own body says nothing about the release. A length below the
    // feed's passes here and is left to the verifier's final verdict.
    if (m_failure || isRedirectStatus()) return;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > m_item.length) stop({true, verdictMessage(TamselVerdict::wrongLength)});
}

void TamselDownload::onReadyRead()
{
    if (m_failure || !m_reply) return;
    if (isRedirectStatus()) {
        m_reply->readAll();
        return;
    }
    const QByteArray chunk = m_reply->readAll();
    if (chunk.isEmpty()) return;
    // Checked before writing, so the file cannot grow past the announced length: with 900 of 1000
    // bytes received, a chunk of 101 is dropped whole and the download stops.
    if (m_verifier.received() + chunk.size() > m_item.length) {
        stop({true, verdictMessage(TamselVerdict::wrongLength)});
        return;
    }
    if (m_file->write(chunk) != chunk.size()) {
        stop({false, dlText("The update could not be stored beside the program: %1").arg(m_file->errorString())});
        return;
    }
    m_verifier.update(chunk.constData(), chunk.size());
    if (onData) onData(quint64(chunk.size()));
}

void TamselDownload::onFinished()
{
    if (!m_reply) return;
    if (!m_failure) {
        // Drains what the reply still buffers before judging it. This can itself set a failure,
        // hence the repeated m_failure tests below. The verdict comes last, so it is asked only
        // for an error-free 200 response whose bytes were flushed to the file.
        onReadyRead();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (!m_failure && m_reply->error() != QNetworkReply::NoError)
            m_failure = Failure{false, dlText("The update could not be downloaded: %1").arg(m_reply->errorString())};
        else if (!m_failure && status != 200)
            m_failure = Failure{false, dlText("The update could not be downloaded: HTTP status %1").arg(status)};
        else if (!m_failure && !m_file->flush())
            m_failure = Failure{false, dlText("The update could not be stored beside the program: %1").arg(m_file->errorString())};
        else if (!m_failure) {
            const TamselVerdict verdict = m_verifier.finish();
            if (verdict != TamselVerdict::ok) m_failure = Failure{true, verdictMessage(verdict)};
        }
    }
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = nullptr;
    end();
}

void TamselDownload::stop(Failure failure)
{
    if (m_failure || m_finished) return;
    m_failure = std::move(failure);
    if (m_reply) {
        // abort() reports finished, which ends the download with the failure set here.
        m_reply->abort();
    } else {
        end();
    }
}

void TamselDownload::end()
{
    // Runs its body once, whichever path arrives first. The file and the failure are settled
    // before done is emitted, so a slot may call failure() or takeFile() straight away.
    if (m_finished) return;
    m_finished = true;
    if (m_timer) Clock::shared().cancel(m_timer);
    m_timer = 0;
    if (m_failure) m_file.reset();  // removes what was written
    else if (m_file) m_file->close();
    Q_EMIT done();
}

std::unique_ptr<QTemporaryFile> TamselDownload::takeFile()
{
    // Hands the file over once; a second call returns null. Before done the transfer still writes
    // through m_file, so taking it early would leave onReadyRead() with a null pointer.
    return m_failure ? nullptr : std::move(m_file);
}

#include "moc_TamselDownload.cpp"
