#pragma once

// The model of the share sheet: the recipient's Safe ID as the user types it, the lookup of that
// recipient's public encryption key, the chosen permission ("r" or "rw"), the send of the item's
// file key sealed to that key, and the last five recipients of the current Safe (user defaults
// "shareRecentUsers_" + Safe ID, a JSON array newest first).
//
// States: idle, looking (a lookup runs), found (a recipient is shown), sending (a send runs; the
// recipient stays). A lookup and a send never run together. Every result is checked again when it
// arrives: a lookup whose input changed, a model that was cancelled (the sheet closed or was given
// another item), or a changed session drops its result without a word.
//
// GUI thread only.

#include "Sharing/ShareAPI.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

#include <qcoro/qcorotask.h>

class API;

// One remembered recipient; the Safe ID is its identity.
struct ShareRecent {
    QString safeId;
    QString nick;
    QDateTime ts;  // the last successful share with this recipient
    bool operator==(const ShareRecent&) const = default;
};

class ShareSendVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString safeIdInput READ safeIdInput WRITE setSafeIdInput NOTIFY safeIdInputChanged)
    Q_PROPERTY(bool isLooking READ isLooking NOTIFY isLookingChanged)
    Q_PROPERTY(bool isSending READ isSending NOTIFY isSendingChanged)
    Q_PROPERTY(QString lookupErrMsg READ lookupErrMsgText NOTIFY lookupErrMsgChanged)
    Q_PROPERTY(QString selectedPerm READ selectedPerm WRITE setSelectedPerm NOTIFY selectedPermChanged)
public:
    static constexpr int maxRecentUsers = 5;
    static inline const QString recentUsersKeyPrefix = QStringLiteral("shareRecentUsers_");
    static inline const QString enterSafeIdMessage = QStringLiteral("Please enter a SafeID");
    static inline const QString ownSafeIdMessage = QStringLiteral("Cannot share with yourself");

    // `api` nullptr: the shared server client. Reads the remembered recipients of the current Safe.
    explicit ShareSendVM(API* api = nullptr, QObject* parent = nullptr);
    ~ShareSendVM() override;

    const QString& safeIdInput() const { return m_safeIdInput; }
    // Every change drops the found recipient unless its Safe ID still equals the trimmed input.
    void setSafeIdInput(const QString& text);
    bool isLooking() const { return m_isLooking; }
    bool isSending() const { return m_isSending; }
    const std::optional<RecipientPk>& foundUser() const { return m_foundUser; }
    const std::optional<QString>& lookupErrMsg() const { return m_lookupErrMsg; }
    QString lookupErrMsgText() const { return m_lookupErrMsg.value_or(QString()); }
    const QString& selectedPerm() const { return m_selectedPerm; }
    void setSelectedPerm(const QString& perm);
    const QList<ShareRecent>& recentUsers() const { return m_recentUsers; }
    // The remembered recipients without the one found.
    QList<ShareRecent> visibleRecents() const;

    bool isActive() const { return m_active; }
    // The sheet appeared (again, or for another item after cancel()).
    void setActive(bool active) { m_active = active; }

    void lookup();
    void useRecent(const QString& safeId);
    // Starts a send to the found recipient with the chosen permission; nothing when no send can
    // start (inactive, busy, no recipient, input changed, unknown permission). The task yields
    // true when the share was sent.
    std::optional<QCoro::Task<bool>> send(QString fileId, PlainMap fileKeyData);
    // The token of the latest send (kept after it ended).
    const std::optional<QUuid>& sendID() const { return m_sendID; }
    void cancel();

    QString recentUsersKey() const;
    void loadRecents();
    void saveRecent(const QString& safeId, const QString& nick);
    // The stored form of the remembered recipients, and its reader (nothing unless every entry
    // has "safeId", "nick" and a numeric "ts").
    static QByteArray encodeRecents(const QList<ShareRecent>& list);
    static std::optional<QList<ShareRecent>> decodeRecents(const QByteArray& bytes);

Q_SIGNALS:
    void safeIdInputChanged();
    void isLookingChanged(bool);
    void isSendingChanged(bool);
    void foundUserChanged();
    void lookupErrMsgChanged();
    void selectedPermChanged();
    void recentUsersChanged();

private:
    QCoro::Task<void> runLookup(QString safeId, QUuid token, std::function<bool()> check);
    QCoro::Task<bool> runSend(QString fileId, PlainMap fileKeyData, RecipientPk to, QString perm, QUuid token,
                              std::function<bool()> check);
    void finishLookup(const QUuid& token);
    void finishSend(const QUuid& token);
    void setLooking(bool v);
    void setSending(bool v);
    void setFoundUser(std::optional<RecipientPk> user);
    void setLookupErrMsg(std::optional<QString> msg);
    void setRecentUsers(QList<ShareRecent> list);
    API& api() const;

    API* m_api;
    ShareAPI m_share;
    bool m_active = true;
    std::optional<QUuid> m_lookupID;
    std::optional<QUuid> m_sendID;

    QString m_safeIdInput;
    bool m_isLooking = false;
    bool m_isSending = false;
    std::optional<RecipientPk> m_foundUser;
    std::optional<QString> m_lookupErrMsg;
    QString m_selectedPerm = QStringLiteral("r");
    QList<ShareRecent> m_recentUsers;
};
