#pragma once

// The server client: the action API over HTTPS with its clock check and handshake, sealed
// requests and verified replies, resends and server-error mapping, the serial request lock,
// and the endpoint methods of the record list, revisions, Access Point and AppData actions.
// One shared instance; GUI thread. Every suspension is followed by a session-guard check, so a
// reply that arrives after a logout, a re-pairing, a key rotation or a server switch is dropped.

#include "Net/APIErr.h"
#include "Net/AsyncLock.h"
#include "Net/BoundedFetch.h"
#include "Net/NetServices.h"
#include "Net/PackedRows.h"
#include "Packages/Tervin/PlainValue.h"
#include "Platform/Clock.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

class API : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool useDevServer READ useDevServer WRITE setUseDevServer NOTIFY useDevServerChanged)
    Q_PROPERTY(bool isHttpConnected READ isHttpConnected NOTIFY isHttpConnectedChanged)
public:
    using APIErr = ::APIErr;
    using RequestOutcome = APIResult<PlainMap>;
    using SessionGuard = std::function<bool()>;

    static constexpr qint64 maxRetryCount = 3;
    // The time one action may take from its start to its outcome, whatever it waited for.
    static constexpr qint64 requestTimeoutMs = 60'000;
    static constexpr qint64 maxClockDriftSec = 600;
    static constexpr qint64 maxClockAheadSec = 180;
    static inline const QString actionPath = QStringLiteral("/");
    static inline const QString handshakePath = QStringLiteral("/handshake");
    static inline const QString clockPath = QStringLiteral("/clock");
    static inline const QString pingPath = QStringLiteral("/ping");
    static inline const QString defaultDeviceName = QStringLiteral("Mirvanta for macOS");
    static inline const QString useDevServerKey = QStringLiteral("useDevServer");

    enum class ServerErrorKind { handled = 0, resend = 1, notAnError = 2 };

    // The time-out of one action, shared by its sendings: armed when the action starts (before it
    // waits for the lock), and armed anew when the server answers with a resend, for the wait
    // and the new sending. When it runs out the action's token is cancelled.
    struct ActionDeadline {
        CancelToken token;
        std::shared_ptr<bool> expired = std::make_shared<bool>(false);
        Clock::TimerId timer = 0;
        void arm(qint64 ms)
        {
            if (*expired) return;
            disarm();
            timer = Clock::shared().schedule(ms, [t = token, e = expired] {
                *e = true;
                t.cancel();
            });
        }
        void disarm()
        {
            if (timer) Clock::shared().cancel(timer);
            timer = 0;
        }
    };

    // The options of one sending.
    struct RequestOptions {
        QString action;
        PlainMap params;
        std::optional<PlainArray> raw;
        bool quiet = false;
        qint64 attempt = 0;
        bool nested = false;
        bool allowNearby = true;
        SessionGuard guard;   // set by the locked send
        CancelToken cancel;   // the calling task's cancellation
        std::shared_ptr<ActionDeadline> deadline;  // set by the locked send
    };

    struct FileListResp {
        PlainRows list;
        QStringList deleted;
        std::optional<QString> listVer;
        bool isIncremental = false;
        PlainRows sharePending;
        std::optional<QSet<QString>> rawFullIds;
    };

    struct ChainAwareRevisions {
        PlainRows rows;
        std::optional<bool> chainOk;
        std::optional<qint64> oldestVer;
    };

    struct NearbyInnerRequest {
        QByteArray inner;
        QList<QByteArray> raw;
    };

    // Tests construct their own; the application uses shared().
    API();
    ~API() override;
    static API& shared();

    // ---- state and configuration
    bool useDevServer() const { return m_useDevServer; }
    void setUseDevServer(bool v);
    bool isHttpConnected() const { return m_isHttpConnected; }
    QUrl baseUrl() const;
    std::optional<QUrl> faviconUrl(const QString& domain) const;
    static QString appVersion();
    // (encryption public key, signing public key), base64, of the chosen server.
    std::pair<QString, QString> serverPublicKeys() const;

    const std::optional<QString>& currListVer() const { return m_currListVer; }
    bool hasInitialFileListLoaded() const { return m_hasInitialFileListLoaded; }
    // The rows of the last full list, kept packed (unpacked on each read).
    std::optional<PlainRows> cachedFullList() const;
    void setCachedFullList(const std::optional<PlainRows>& list);
    qint64 fileListStateGen() const { return m_fileListStateGen; }
    void resetFileListState();
    AsyncLock& requestLock() { return m_requestLock; }

    // A predicate that holds while the user, the device and the server are those of now.
    SessionGuard makeSessionGuard(SessionGuard callerCheck = {}, CancelToken cancel = {});

    // ---- the pipeline
    QCoro::Task<RequestOutcome> sendLocked(RequestOptions options, SessionGuard callerCheck = {});
    QCoro::Task<RequestOutcome> request(RequestOptions options);

    // ---- replies
    static std::optional<PlainMap> unpackReplyMap(const QByteArray& bytes, bool large);
    static QString httpStatusMessage(qint64 status);
    static std::optional<QString> tryLaterMessage(const QString& code);
    static std::optional<QString> serverErrorMessage(const QString& code);
    static QString generalErrorMessage(const std::optional<QString>& code, const std::optional<QString>& msg);
    std::pair<qint64, ServerErrorKind> handleServerError(const PlainMap& map, bool hashMismatchHint, qint64 attempt,
                                                         bool verified, bool genericForUnverified);

    // ---- connection
    QCoro::Task<bool> handshake(QString name, CancelToken cancel = {});
    QCoro::Task<bool> clockCheck(CancelToken cancel = {});
    QCoro::Task<bool> ping(CancelToken cancel = {});

    // ---- endpoints
    QCoro::Task<APIResult<FileListResp>> fileList(bool forceFull, CancelToken cancel = {});
    QCoro::Task<APIResult<ChainAwareRevisions>> fileRevisionsChainAware(QString fileId, qint64 lastVer,
                                                                        CancelToken cancel = {});
    QCoro::Task<RequestOutcome> appUpdate(QString name);
    QCoro::Task<std::optional<QByteArray>> appReqAccountKey();
    QCoro::Task<RequestOutcome> appReqFilekey(SessionGuard check = {});
    QCoro::Task<RequestOutcome> appGetData(SessionGuard check = {});
    QCoro::Task<RequestOutcome> appSetData(QByteArray dataEnc, qint64 ver, SessionGuard check = {});
    QCoro::Task<void> fileReqEncDataCancel(QStringList ids);
    // Withdraws the releases of those files without waiting for the answer (a closed tab does
    // not wait); nothing is sent once the client is gone.
    void withdrawDecRequests(const QStringList& ids);
    // Deletes a record ("soft"), or leaves a share of it ("permanent").
    QCoro::Task<RequestOutcome> fileDelete(QString fileId, bool leaveShare);
    QCoro::Task<APIResult<PlainRows>> fileRevisions(QString fileId, std::optional<qint64> lastVer, bool incDiff,
                                                    CancelToken cancel = {});
    QCoro::Task<APIResult<std::optional<PlainMap>>> fileListItem(QString fileId, CancelToken cancel = {});
    QCoro::Task<APIResult<PlainRows>> fileReqEncRevisionData(QStringList revisionIds, CancelToken cancel = {});

    // ---- the Bluetooth road
    static NearbyInnerRequest makeNearbyInner(const QString& action, const PlainMap& params,
                                              const std::optional<PlainArray>& raw);
    RequestOutcome resultFromNearby(const NearbyRequestResult& result, bool quiet);
    RequestOutcome resultFromNearbyReply(const PlainMap& header, const PlainMap& body, bool quiet);

Q_SIGNALS:
    void useDevServerChanged(bool value);
    void isHttpConnectedChanged(bool value);

private:
    struct Token;
    QUrl endpointUrl(const QString& path) const;
    void setHttpConnected(bool v);
    std::optional<QString> connectionToken() const;
    QCoro::Task<std::optional<RequestOutcome>> nearbyRoad(const RequestOptions& o);
    QCoro::Task<RequestOutcome> handleReply(const RequestOptions& o, const QString& token, const FetchResult& fetched);
    QCoro::Task<RequestOutcome> errorTail(const RequestOptions& o, qint64 delay, ServerErrorKind kind,
                                          const PlainMap& errorMap);
    void noteGoodServerReply();
    QCoro::Task<RequestOutcome> sendAction(QString action, PlainMap params, std::optional<PlainArray> raw, bool quiet,
                                           SessionGuard check, CancelToken cancel = {});

    bool m_useDevServer = false;
    bool m_isHttpConnected = false;
    std::optional<QString> m_currListVer;
    bool m_hasInitialFileListLoaded = false;
    std::optional<PackedRows> m_cachedFullList;
    qint64 m_fileListStateGen = 0;
    AsyncLock m_requestLock;
};

Q_DECLARE_METATYPE(PlainRows)
