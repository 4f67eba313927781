#pragma once

// The client of the support host's ticket API: lists the signed-in account's tickets, reads one
// with its conversation, adds a message and creates a ticket. Each request is JSON over HTTPS on
// the ticket client's own access manager (no cookies, no cache, redirects never followed), made
// for the account scope of its start and identified by that scope's ticket-owner id. A result
// that settles after the account scope changed is replaced by `aborted`. Never throws and shows
// nothing: every outcome is a value or an APIErr; problems go to the application log.
// GUI thread.

#include "Core/SecureStorage.h"
#include "Net/APIErr.h"
#include "Platform/Clock.h"
#include "Support/TixAccountScope.h"
#include "Support/TixRecords.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

#include <qcoro/qcorotask.h>

class Keychain;
class QNetworkAccessManager;

class TixAPI {
public:
    using AccountProvider = std::function<std::optional<TixAccountScope>()>;
    using Done = std::monostate;

    enum class DeviceIDError { invalidStored, notPersisted };

    // The owner id of a scope, or the storage or owner-id error that prevents it.
    struct OwnerID {
        std::optional<QString> id;
        std::optional<SecureStorageErr> storageErr;
        std::optional<DeviceIDError> deviceErr;
        bool ok() const { return id.has_value(); }
        // The unqualified type name of the error: "SecureStorageErr" or "DeviceIDError".
        QString errorTypeName() const;
    };

    static constexpr qint64 listLimit = 2'097'152;
    static constexpr qint64 detailLimit = 4'194'304;
    static constexpr qint64 defaultLimit = 65'536;

    // `baseURL` is the support origin ("https://host", no trailing slash); `session` defaults to
    // ticketSession().
    TixAPI(QString baseURL, Keychain& store, AccountProvider account, QNetworkAccessManager* session = nullptr);

    // Over the configured support origin, Keychain::shared() and TixAccountScope::current().
    static TixAPI& shared();
    // The one access manager of every ticket request: no cookie store, no cache.
    static QNetworkAccessManager& ticketSession();

    const QString& baseURL() const { return m_baseURL; }

    QCoro::Task<APIResult<QList<TixItem>>> listTickets(CancelToken cancel = {});
    // The new ticket's uuid as the host returned it. An email of std::nullopt is not sent; an
    // empty one is.
    QCoro::Task<APIResult<QString>> createTicket(QString category, QString title, QString content,
                                                 std::optional<QString> email, CancelToken cancel = {});
    QCoro::Task<APIResult<TixDetail>> ticketDetail(QString uuid, CancelToken cancel = {});
    QCoro::Task<APIResult<Done>> addComment(QString uuid, QString content, CancelToken cancel = {});

    // The scope's owner id: the stored one when it is a valid UUID text; a new one (written and
    // read back) when none is stored. An invalid stored value is never replaced. Runs without
    // suspending, so two requests of a new scope cannot create two ids.
    OwnerID ownerID(const TixAccountScope& scope);

    // "macOS " + version + " (" + build + ")".
    static QString platformText();

private:
    struct Context {
        TixAccountScope scope;
        QString ownerId;
    };
    std::optional<Context> requestContext(APIErr& refusal);
    // The body of an "ok" reply; the envelope's refusals and every transfer failure as errors.
    QCoro::Task<APIResult<QByteArray>> send(QString urlText, QString deviceId, std::optional<QJsonObject> body,
                                            std::optional<qint64> limit, CancelToken cancel);
    // The operation's value from an "ok" reply body, after its own checks.
    static APIResult<QList<TixItem>> listFrom(const APIResult<QByteArray>& reply);
    static APIResult<QString> createdUuid(const APIResult<QByteArray>& reply);
    static APIResult<TixDetail> checkDetail(const APIResult<QByteArray>& reply, const QUuid& requested);
    // `result`, or `aborted` when the account scope is no longer `start`.
    template <class T>
    APIResult<T> checkAccountUnchanged(const TixAccountScope& start, APIResult<T> result);

    QString m_baseURL;
    QNetworkAccessManager* m_session;
    Keychain& m_store;
    AccountProvider m_account;
};
