/*
 * Runs the share sheet's two server calls, finding a recipient and sending the file key to them,
 * and keeps the recent recipients in user defaults. lookup() and send() each create a token, build
 * a guard around it and hand both to a coroutine; the guard is asked before the call, passed into
 * it and asked again afterwards. The looking and sending flags keep the two from overlapping. The
 * recipient found by a lookup feeds send(), and a successful send feeds saveRecent(). cancel()
 * clears both tokens, so results still on the way are dropped.
 */
#include "Sharing/ShareSendVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Platform/Clock.h"
#include "Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace {

// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
const QDateTime kReferenceDate(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);

// The UTF-8 temporary lives until the end of the full expression, so the pointer stays valid for
// the whole translate() call.
QString uiText(const QString& english)
{
    return QCoreApplication::translate("Sharing", english.toUtf8().constData());
}

}  // namespace

ShareSendVM::ShareSendVM(API* api, QObject* parent) : QObject(parent), m_api(api), m_share(api)
{
    loadRecents();
}

ShareSendVM::~ShareSendVM() = default;

API& ShareSendVM::api() const
{
    return m_api ? *m_api : API::shared();
}

// ---- published fields --------------------------------------------------------------------------

void ShareSendVM::setSafeIdInput(const QString& text)
{
    if (text == m_safeIdInput) return;
    m_safeIdInput = text;
    Q_EMIT safeIdInputChanged();
    // Compares trimmed text, so adding a space around the found Safe ID keeps the recipient while
    // other edits drop it. A running lookup is not stopped here; its guard compares the raw text
    // when the reply arrives.
    if (!m_foundUser || m_foundUser->safeId != m_safeIdInput.trimmed()) setFoundUser(std::nullopt);
}

void ShareSendVM::setSelectedPerm(const QString& perm)
{
    if (perm == m_selectedPerm) return;
    m_selectedPerm = perm;
    Q_EMIT selectedPermChanged();
}

void ShareSendVM::setLooking(bool v)
{
    if (v == m_isLooking) return;
    m_isLooking = v;
    Q_EMIT isLookingChanged(v);
}

void ShareSendVM::setSending(bool v)
{
    if (v == m_isSending) return;
    m_isSending = v;
    Q_EMIT isSendingChanged(v);
}

void ShareSendVM::setFoundUser(std::optional<RecipientPk> user)
{
    if (user == m_foundUser) return;
    m_foundUser = std::move(user);
    Q_EMIT foundUserChanged();
}

void ShareSendVM::setLookupErrMsg(std::optional<QString> msg)
{
    if (msg == m_lookupErrMsg) return;
    m_lookupErrMsg = std::move(msg);
    Q_EMIT lookupErrMsgChanged();
}

void ShareSendVM::setRecentUsers(QList<ShareRecent> list)
{
    m_recentUsers = std::move(list);
    Q_EMIT recentUsersChanged();
}

QList<ShareRecent> ShareSendVM::visibleRecents() const
{
    if (!m_foundUser) return m_recentUsers;
    QList<ShareRecent> out;
    for (const ShareRecent& r : m_recentUsers)
        if (r.safeId != m_foundUser->safeId) out << r;
    return out;
}

// ---- lookup ------------------------------------------------------------------------------------

void ShareSendVM::lookup()
{
    const QString trimmed = m_safeIdInput.trimmed();
    if (trimmed.isEmpty()) {
        setLookupErrMsg(uiText(enterSafeIdMessage));
        return;
    }
    if (const auto own = AppServices::session().currSafeId; own && *own == trimmed) {
        setLookupErrMsg(uiText(ownSafeIdMessage));
        return;
    }
    // Comes after the input checks, so an empty or own Safe ID reports its message even while the
    // model is busy or inactive.
    if (!m_active || m_isLooking || m_isSending) return;
    const QString raw = m_safeIdInput;
    const QUuid token = QUuid::createUuid();
    m_lookupID = token;
    // The guard may be asked after the model is deleted, hence a QPointer tested before any member
    // is read.
    QPointer<ShareSendVM> self(this);
    auto check = api().makeSessionGuard(
        [self, token, raw] { return self && self->m_active && self->m_lookupID == token && self->m_safeIdInput == raw; });
    setLooking(true);
    setLookupErrMsg(std::nullopt);
    setFoundUser(std::nullopt);
    (void)runLookup(trimmed, token, std::move(check));
}

QCoro::Task<void> ShareSendVM::runLookup(QString safeId, QUuid token, std::function<bool()> check)
{
    QPointer<ShareSendVM> self(this);
    if (check()) {
        std::optional<RecipientPk> found = co_await m_share.fetchRecipientPk(safeId, check);
        if (!self) co_return;
        if (check() && found) setFoundUser(std::move(found));
    }
    // Runs also when the result was dropped; otherwise the looking flag would stay set and block
    // later lookups and sends.
    finishLookup(token);
}

void ShareSendVM::finishLookup(const QUuid& token)
{
    // After cancel() the token no longer matches, so an old lookup cannot clear the flag of one
    // started later.
    if (m_lookupID != token) return;
    m_lookupID.reset();
    setLooking(false);
}

void ShareSendVM::useRecent(const QString& safeId)
{
    if (m_isLooking || m_isSending) return;
    setSafeIdInput(safeId);
    lookup();
}

// ---- send --------------------------------------------------------------------------------------

std::optional<QCoro::Task<bool>> ShareSendVM::send(QString fileId, PlainMap fileKeyData)
{
    const bool permOk = m_selectedPerm == QLatin1String("r") || m_selectedPerm == QLatin1String("rw");
    if (!m_active || m_isSending || m_isLooking || !m_foundUser || m_safeIdInput.trimmed() != m_foundUser->safeId || !permOk)
        return std::nullopt;
    const QUuid token = QUuid::createUuid();
    m_sendID = token;
    QPointer<ShareSendVM> self(this);
    auto check = api().makeSessionGuard([self, token] { return self && self->m_active && self->m_sendID == token; });
    setSending(true);
    // The recipient and permission go in as copies, so edits to the input or the permission during
    // the send do not alter what is sent.
    return runSend(std::move(fileId), std::move(fileKeyData), *m_foundUser, m_selectedPerm, token, std::move(check));
}

QCoro::Task<bool> ShareSendVM::runSend(QString fileId, PlainMap fileKeyData, RecipientPk to, QString perm, QUuid token,
                                       std::function<bool()> check)
{
    QPointer<ShareSendVM> self(this);
    if (!check()) {
        finishSend(token);
        co_return false;
    }
    const bool sent = co_await m_share.sendShare(fileId, fileKeyData, to.safeId, to.encPk, perm, check);
    // The model may be deleted while the call is awaited, so its members may be used only after
    // this test.
    if (!self) co_return false;
    const bool result = check() && sent;
    if (result) saveRecent(to.safeId, to.nick);
    finishSend(token);
    co_return result;
}

void ShareSendVM::finishSend(const QUuid& token)
{
    // Unlike a lookup's token, m_sendID stays set after the end; a cancelled send finds it reset
    // or replaced and leaves the flag alone.
    if (m_sendID != token) return;
    setSending(false);
}

void ShareSendVM::cancel()
{
    m_active = false;
    m_lookupID.reset();
    m_sendID.reset();
    setLooking(false);
    setSending(false);
    setFoundUser(std::nullopt);
}

// ---- remembered recipients -----------------------------------------------------------------------

QString ShareSendVM::recentUsersKey() const
{
    return recentUsersKeyPrefix + AppServices::session().currSafeId.value_or(QString());
}

QByteArray ShareSendVM::encodeRecents(const QList<ShareRecent>& list)
{
    QJsonArray out;
    for (const ShareRecent& r : list) {
        // Example: 2001-01-02 00:00:00.500 UTC lies 86400500 ms after the reference date and is
        // stored as 86400.5; the reader multiplies by 1000 to get the milliseconds back.
        out.append(QJsonObject{{QStringLiteral("safeId"), r.safeId},
                               {QStringLiteral("nick"), r.nick},
                               {QStringLiteral("ts"), double(kReferenceDate.msecsTo(r.ts)) / 1000.0}});
    }
    return QJsonDocument(out).toJson(QJsonDocument::Compact);
}

std::optional<QList<ShareRecent>> ShareSendVM::decodeRecents(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return std::nullopt;
    QList<ShareRecent> out;
    for (const QJsonValue& v : doc.array()) {
        // One malformed entry rejects the whole list, which loadRecents() then shows as empty.
        if (!v.isObject()) return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue safeId = o.value(QStringLiteral("safeId")), nick = o.value(QStringLiteral("nick")),
                         ts = o.value(QStringLiteral("ts"));
        if (!safeId.isString() || !nick.isString() || !ts.isDouble()) return std::nullopt;
        out << ShareRecent{safeId.toString(), nick.toString(), kReferenceDate.addMSecs(qint64(ts.toDouble() * 1000.0))};
    }
    return out;
}

void ShareSendVM::loadRecents()
{
    // Without a current Safe the key would be the bare prefix, so nothing is read.
    if (!AppServices::session().currSafeId) {
        setRecentUsers({});
        return;
    }
    const auto stored = UserDefaults::shared().data(recentUsersKey());
    const auto decoded = stored ? decodeRecents(*stored) : std::nullopt;
    setRecentUsers(decoded.value_or(QList<ShareRecent>{}));
}

void ShareSendVM::saveRecent(const QString& safeId, const QString& nick)
{
    QList<ShareRecent> list = m_recentUsers;
    // Removing the old entry first keeps one entry per Safe ID. With A, B, C, D, E remembered,
    // sharing with C gives C, A, B, D, E, while a new F gives F, A, B, C, D and drops E.
    list.removeIf([&](const ShareRecent& r) { return r.safeId == safeId; });
    setRecentUsers(list);
    list.prepend(ShareRecent{safeId, nick, Clock::shared().now().toUTC()});
    setRecentUsers(list);
    if (list.size() > maxRecentUsers) {
        list = list.mid(0, maxRecentUsers);
        setRecentUsers(list);
    }
    UserDefaults::shared().set(recentUsersKey(), encodeRecents(list));
}

#include "moc_ShareSendVM.cpp"
