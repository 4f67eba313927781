/*
 * Keeps the list of people one file is shared with and lets the user revoke a share or change its
 * permission. A load starts once after construction and again on each notification in reloadNames;
 * every load takes a new token, so only the latest one may fill the list. Revoking and changing a
 * permission both send through sendRevoke, then adjust the local list and post a notification.
 * Changes to the list go through setRecipients, which emits the signal.
 */
#include "Sharing/ShareMgmtVM.h"

#include "Core/AppServices.h"
#include "Net/API.h"
#include "Platform/NotificationHub.h"

#include <QMetaObject>
#include <QPointer>

const QStringList ShareMgmtVM::reloadNames = {
    QStringLiteral("WsMgr.sharePermUpdated"), QStringLiteral("WsMgr.shareAccepted"), QStringLiteral("WsMgr.shareRejected"),
    QStringLiteral("WsMgr.shareLeft"), QStringLiteral("ShareSendV.shareSent"),
};

namespace {

const QString kFetchFailed = QStringLiteral("Failed to fetch share recipients");
const QString kRevokeFailed = QStringLiteral("Failed to revoke share");
const QString kPermFailed = QStringLiteral("Failed to update permission");
// Keys of the actions' maps (named here: GCC cannot expand string literals in coroutine bodies).
const QString kFileId = QStringLiteral("file_id");
const QString kIds = QStringLiteral("ids");
const QString kPerm = QStringLiteral("perm");
const QString kList = QStringLiteral("list");

}  // namespace

ShareMgmtVM::ShareMgmtVM(QString fileId, API* api, QObject* parent)
    : QObject(parent), m_api(api), m_fileId(std::move(fileId))
{
    QPointer<ShareMgmtVM> self(this);
    for (const QString& name : reloadNames) {
        NotificationHub::shared().observe(name, this, [self](const Notification&) {
            if (self && !self->m_fileId.isEmpty()) self->load(self->m_fileId);
        });
    }
    // The first load waits for the event loop. If load() is called before then, it replaces
    // m_loadID, the token captured here no longer matches, and this queued start does nothing.
    QMetaObject::invokeMethod(
        this,
        [self, token = m_loadID, first = m_fileId] {
            if (self && self->m_loadID == token) self->load(first);
        },
        Qt::QueuedConnection);
}

ShareMgmtVM::~ShareMgmtVM() = default;

API& ShareMgmtVM::api() const
{
    return m_api ? *m_api : API::shared();
}

void ShareMgmtVM::setRecipients(QList<ShareRecipient> list)
{
    m_recipients = std::move(list);
    Q_EMIT recipientsChanged();
}

void ShareMgmtVM::load(const QString& fileId)
{
    // The token is renewed before the test for an empty id, so load("") also cancels a load still
    // under way.
    m_loadID = QUuid::createUuid();
    // Another file's recipients disappear at once, while a reload of the same file keeps the old
    // list until the answer arrives.
    if (fileId != m_fileId && !m_recipients.isEmpty()) setRecipients({});
    m_fileId = fileId;
    if (fileId.isEmpty()) return;
    (void)runLoad(fileId, m_loadID);
}

QCoro::Task<void> ShareMgmtVM::runLoad(QString fileId, QUuid token)
{
    // The session this load belongs to, captured when it starts.
    const AppSessionFields session = AppServices::session();
    const bool devServer = api().useDevServer();
    QPointer<ShareMgmtVM> self(this);
    // Serves both as the guard of the request and as the test after it. `self` has to be tested
    // first, because the object may have been destroyed during the wait and the rest reads its
    // members.
    const auto current = [self, token, fileId, session, devServer]() {
        if (!self || self->m_loadID != token || self->m_fileId != fileId) return false;
        const AppSessionFields now = AppServices::session();
        return now.isAuthenticated && now.sessionId == session.sessionId && now.currAppId == session.currAppId
               && now.currSafeId == session.currSafeId && self->api().useDevServer() == devServer;
    };
    if (!current()) co_return;

    API::RequestOptions o;
    o.action = shareRecipientsAction;
    o.params = PlainMap{{kFileId, fileId}};
    const API::RequestOutcome out = co_await api().sendLocked(std::move(o), current);
    if (!current()) co_return;
    if (!out.ok()) {
        showDangerBanner(kFetchFailed);
        co_return;
    }
    const PlainArray* list = plainArray(out.value(), kList);
    // A reply without a list leaves the present recipients as they are; within a list, entries
    // that are not maps or that fromMap rejects are skipped.
    if (!list) co_return;
    QList<ShareRecipient> read;
    for (const PlainValue& v : *list) {
        if (const PlainMap* m = v.mapPtr()) {
            if (auto r = ShareRecipient::fromMap(*m)) read << std::move(*r);
        }
    }
    setRecipients(std::move(read));
}

void ShareMgmtVM::removeRecipients(const QString& shareId)
{
    QList<ShareRecipient> kept = m_recipients;
    kept.removeIf([&](const ShareRecipient& r) { return r.shareId == shareId; });
    // The signal is emitted only if an entry was in fact removed.
    if (kept.size() != m_recipients.size()) setRecipients(std::move(kept));
}

void ShareMgmtVM::setFirstPerm(const QString& shareId, const QString& perm)
{
    QList<ShareRecipient> next = m_recipients;
    for (ShareRecipient& r : next) {
        if (r.shareId != shareId) continue;
        r.perm = perm;
        // Only the first entry with this id changes. The return must follow directly, since `next`
        // has been moved from and the loop cannot go on over it.
        setRecipients(std::move(next));
        return;
    }
}

// Serves both revoke and changePerm: the action is the same, and a "perm" entry in the parameters
// is what marks a change of permission. After the wait it touches only locals, so it can finish
// even if the object is gone by then.
QCoro::Task<bool> ShareMgmtVM::sendRevoke(PlainMap params)
{
    API& server = api();
    const auto guard = server.makeSessionGuard();
    if (!guard()) co_return false;
    API::RequestOptions o;
    o.action = shareRevokeAction;
    o.params = std::move(params);
    const API::RequestOutcome out = co_await server.sendLocked(std::move(o), {});
    // A success that arrives after the session guard has turned false is returned as false.
    co_return guard() && out.ok();
}

QCoro::Task<void> ShareMgmtVM::revoke(QString shareId)
{
    QPointer<ShareMgmtVM> self(this);
    PlainMap params;
    params.emplace(kIds, PlainArray{PlainValue(shareId)});
    const bool ok = co_await sendRevoke(std::move(params));
    if (!ok) {
        showDangerBanner(kRevokeFailed);
        co_return;
    }
    // The object may have been destroyed during the wait. Only the list edit needs it; the
    // notification is posted either way.
    if (self) removeRecipients(shareId);
    NotificationHub::shared().post(permUpdatedName);
}

QCoro::Task<void> ShareMgmtVM::changePerm(QString shareId, QString newPerm)
{
    QPointer<ShareMgmtVM> self(this);
    PlainMap params;
    params.emplace(kIds, PlainArray{PlainValue(shareId)});
    params.emplace(kPerm, newPerm);
    const bool ok = co_await sendRevoke(std::move(params));
    if (!ok) {
        showDangerBanner(kPermFailed);
        co_return;
    }
    // The new permission is shown only after the server has confirmed it, so a failed request
    // leaves the list untouched.
    if (self) setFirstPerm(shareId, newPerm);
    NotificationHub::shared().post(permUpdatedName);
}

#include "moc_ShareMgmtVM.cpp"
