#pragma once

// The one model behind every support-ticket screen: the account's ticket list, the new-ticket
// form, the open ticket with its reply composer, and the busy and error flags. Every operation
// that waits for the ticket client takes a copy of its generation token first and drops a reply
// whose token has moved on (or whose task was cancelled), clearing only its own busy flag while
// the token is still current. Reset when the signed-in state changes, when local data is deleted
// and when the server environment is switched. GUI thread; no widget in sight.

#include "Platform/Clock.h"
#include "Support/TixRecords.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

#include <qcoro/qcorotask.h>

class TixAPI;

class TixVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<TixItem> items READ items NOTIFY itemsChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString cat READ cat WRITE setCat NOTIFY catChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(bool isSubmitting READ isSubmitting NOTIFY isSubmittingChanged)
    Q_PROPERTY(bool showSuccess READ showSuccess WRITE setShowSuccess NOTIFY showSuccessChanged)
    Q_PROPERTY(bool isLoadingDetail READ isLoadingDetail NOTIFY isLoadingDetailChanged)
    Q_PROPERTY(QString newComment READ newComment WRITE setNewComment NOTIFY newCommentChanged)
    Q_PROPERTY(bool isAddingComment READ isAddingComment NOTIFY isAddingCommentChanged)

public:
    static inline const QString defaultCat = QStringLiteral("bug");

    // With `api` (kept by the caller), or TixAPI::shared() when none is given.
    explicit TixVM(TixAPI* api = nullptr, QObject* parent = nullptr);
    static TixVM& shared();

    // Whether a support host is configured at all; without one nothing is loaded or sent and the
    // screens say so instead of reporting failures.
    bool isServiceConfigured() const;

    // ---- published fields
    const QList<TixItem>& items() const { return m_items; }
    bool isLoading() const { return m_isLoading; }
    const QString& cat() const { return m_cat; }
    const QString& title() const { return m_title; }
    const QString& content() const { return m_content; }
    bool isSubmitting() const { return m_isSubmitting; }
    bool showSuccess() const { return m_showSuccess; }
    const std::optional<QString>& tixUuid() const { return m_tixUuid; }
    const std::optional<TixDetail>& detail() const { return m_detail; }
    bool isLoadingDetail() const { return m_isLoadingDetail; }
    const QString& newComment() const { return m_newComment; }
    bool isAddingComment() const { return m_isAddingComment; }
    const std::optional<QString>& commentErr() const { return m_commentErr; }

    void setCat(const QString& v);
    void setTitle(const QString& v);
    void setContent(const QString& v);
    void setShowSuccess(bool v);
    void setNewComment(const QString& v);

    // ---- operations
    // Forgets everything of the current account; replies in flight are dropped. Ends with
    // wasReset, on which the screens showing tickets go back to their list.
    void reset();
    // Forgets the open ticket (the composer text stays).
    void clearDetail();
    // Abandons a running submission: its outcome no longer changes anything.
    void resetSubmission();
    // Clears the open ticket and shows it loading when `uuid` is a UUID text.
    void beginDetail(const QString& uuid);

    // The cancel token stands for the calling screen: once cancelled, the reply is dropped.
    QCoro::Task<void> loadList(CancelToken cancel = {});
    QCoro::Task<void> submit(CancelToken cancel = {});
    QCoro::Task<void> loadDetail(QString uuid, CancelToken cancel = {});
    QCoro::Task<void> addComment(QString uuid, CancelToken cancel = {});

    // "safe id|nickname|app id|Mirvanta", each empty when absent.
    static QString emailValue();

Q_SIGNALS:
    void itemsChanged();
    void isLoadingChanged();
    void catChanged();
    void titleChanged();
    void contentChanged();
    void isSubmittingChanged();
    void showSuccessChanged();
    void tixUuidChanged();
    void detailChanged();
    void isLoadingDetailChanged();
    void newCommentChanged();
    void isAddingCommentChanged();
    void commentErrChanged();
    void wasReset();

private:
    void setItems(QList<TixItem> v);
    void setLoading(bool v);
    void setSubmitting(bool v);
    void setTixUuid(std::optional<QString> v);
    void setDetail(std::optional<TixDetail> v);
    void setLoadingDetail(bool v);
    void setAddingComment(bool v);
    void setCommentErr(std::optional<QString> v);

    TixAPI& m_api;
    QUuid m_listGen = QUuid::createUuid();
    QUuid m_detailGen = QUuid::createUuid();
    QUuid m_submitGen = QUuid::createUuid();
    std::optional<QUuid> m_currUuid;

    QList<TixItem> m_items;
    bool m_isLoading = false;
    QString m_cat = defaultCat;
    QString m_title;
    QString m_content;
    bool m_isSubmitting = false;
    bool m_showSuccess = false;
    std::optional<QString> m_tixUuid;
    std::optional<TixDetail> m_detail;
    bool m_isLoadingDetail = false;
    QString m_newComment;
    bool m_isAddingComment = false;
    std::optional<QString> m_commentErr;
};
