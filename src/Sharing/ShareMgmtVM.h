#pragma once

// The recipients of one item the user shares with others: lists them ("share_recipients"),
// revokes one recipient's access and changes one recipient's permission (both "share_revoke", the
// permission change with "perm"), and reloads whenever a push or the share sheet reports a change
// to shares.
//
// A load publishes its list only while it is the latest load, for the file still bound, in the
// same signed-in session, paired identity and server choice; anything else is dropped without a
// word. Loading another file empties the list at once; reloading the same file keeps it until the
// reply. A revoke or permission change carries no token of its own: on success it updates the
// list it finds and posts "WsMgr.sharePermUpdated", which reloads this and every other model.
// A revoke or change that fails, or whose session ended on the way, leaves nothing behind that
// would keep the next change notification from reloading the list.
//
// GUI thread only. Failures show one danger banner; this model writes no log lines of its own.

#include "Sharing/ShareRecipient.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

class API;

class ShareMgmtVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ShareRecipient> recipients READ recipients NOTIFY recipientsChanged)
public:
    static inline const QString shareRecipientsAction = QStringLiteral("share_recipients");
    static inline const QString shareRevokeAction = QStringLiteral("share_revoke");
    static inline const QString permUpdatedName = QStringLiteral("WsMgr.sharePermUpdated");
    static inline const QString shareSentName = QStringLiteral("ShareSendV.shareSent");
    // The names that reload the list.
    static const QStringList reloadNames;

    // Starts the first load on the next turn of the event loop (unless a load came first).
    // `api` nullptr: the shared server client.
    explicit ShareMgmtVM(QString fileId, API* api = nullptr, QObject* parent = nullptr);
    ~ShareMgmtVM() override;

    const QList<ShareRecipient>& recipients() const { return m_recipients; }
    const QString& fileId() const { return m_fileId; }

    // Binds the model to `fileId` and starts a load; returns at once.
    virtual void load(const QString& fileId);
    QCoro::Task<void> revoke(QString shareId);
    QCoro::Task<void> changePerm(QString shareId, QString newPerm);

Q_SIGNALS:
    void recipientsChanged();

private:
    struct Context;
    QCoro::Task<void> runLoad(QString fileId, QUuid token);
    // Sends one "share_revoke"; true on success in an unchanged session.
    QCoro::Task<bool> sendRevoke(PlainMap params);
    void setRecipients(QList<ShareRecipient> list);
    // Drops every entry of the share; sets the permission of its first entry.
    void removeRecipients(const QString& shareId);
    void setFirstPerm(const QString& shareId, const QString& perm);
    API& api() const;

    API* m_api;
    QList<ShareRecipient> m_recipients;
    QString m_fileId;
    QUuid m_loadID = QUuid::createUuid();
};
