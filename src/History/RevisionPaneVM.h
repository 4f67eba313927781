#pragma once

// What the revision panes of notes and passwords share, without widgets: the version list of
// one record (one "file_revisions" request per load, the current version always present), the
// selected version, the version before it, fetching version bodies ("file_req_enc_revision_data")
// and opening them with the record's file key, and when a version may be restored.
//
// A fetch is applied only while the selection still has the id it was started for, so the last
// selection wins however the replies are ordered. Opening a body needs only the file key: the
// sealed form in use carries its own nonce, and the older form's data nonce is used when held.
//
// The list follows the record while it is shown: a newer version that becomes known (another
// device's save, or a save from another tab) is listed as the current one, and the version the
// user looks at stays selected. A restore of a version chosen before a newer one arrived asks
// first, naming the newer version: writing the old version on top would otherwise undo the
// change that the user may not have seen.

#include "Packages/Tervin/PlainValue.h"
#include "Records/ItemRecords.h"
#include "History/RevisionItem.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class API;
class DetailItemsVM;

class RevisionPaneVM : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString errorMsg READ errorText NOTIFY changed)
    Q_PROPERTY(bool isLoadingContent READ isLoadingContent NOTIFY changed)
    Q_PROPERTY(QString selectedRevisionId READ selectedRevisionId NOTIFY changed)
public:
    // What the restore area of the selected version shows.
    enum class RestoreArea { none, unverifiedHint, button };

    struct Inputs {
        QString fileId;
        QString title;
        qint64 currentVersion = 1;
        PointInTime currentUpdatedAt = distantPast;
        PlainMap fileKeyData;
        bool canRestore = false;
    };

    // `api` null: the shared server client.
    RevisionPaneVM(Inputs inputs, API* api, QObject* parent = nullptr);
    ~RevisionPaneVM() override;

    const QString& title() const { return m_in.title; }
    qint64 currentVersion() const { return m_in.currentVersion; }
    const QList<RevisionItem>& revisions() const { return m_revisions; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMsg() const { return m_errorMsg; }
    QString errorText() const { return m_errorMsg.value_or(QString()); }
    const std::optional<RevisionItem>& selectedRevision() const { return m_selected; }
    QString selectedRevisionId() const { return m_selected ? m_selected->id : QString(); }
    bool isLoadingContent() const { return m_isLoadingContent; }
    // The newest version is the current one: the one the pane was opened with, or a newer one the
    // list holds (a save since).
    bool isCurrent(const RevisionItem& r) const { return r.ver == m_in.currentVersion; }
    bool isSelected(const RevisionItem& r) const { return m_selected && m_selected->id == r.id; }

    // The entry after r's in the list (the next older version), or none.
    std::optional<RevisionItem> previousRevisionOf(const RevisionItem& r) const;
    std::optional<RevisionItem> previousRevision() const;

    // Fetches the list, then selects the current entry.
    QCoro::Task<void> loadRevisions();
    // A version of the record became known; a newer one than the list shows is fetched into the
    // list, keeping the selection.
    void versionArrived(qint64 ver);
    // Follows the versions that the view model's list holds for the record.
    void follow(DetailItemsVM* items, std::function<std::optional<qint64>()> listedVersion);
    // The newest version known of the record (listed or not yet).
    qint64 newestKnownVersion() const { return m_newestKnown; }
    // Starts a list load in a task of its own (on appearance and for "Try Again").
    void startLoad();
    // Makes r the selected version and starts what it needs; a repeated selection starts again.
    virtual void selectRevision(const RevisionItem& r) = 0;
    // Selects the entry at that position of the list; out of range: nothing.
    void selectAt(qsizetype index);

    RestoreArea restoreArea() const;
    // Hands the selected version to the restore action when the button is offered; when a newer
    // version arrived after that version was chosen, the restore question is asked instead.
    void restoreSelected();
    // The question before a restore that would write over a version arrived since the user chose
    // (empty when none is asked), and the user's answer to it: going on restores.
    const QString& restoreQuestion() const { return m_restoreQuestion; }
    void answerRestoreQuestion(bool goOn);
    // "Select a version" or "Version n".
    QString contentHeaderText() const;
    // "vA → vB", "Original" without a predecessor, or "Diff" without a selection.
    QString compareHeaderText() const;

Q_SIGNALS:
    void changed();
    // The restore question is asked (its text in restoreQuestion()).
    void restoreQuestionAsked();

protected:
    struct FetchedBody {
        QString revisionId;
        PlainMap body;
    };
    using ApplyFetched = std::function<void(const QList<FetchedBody>&)>;

    // The selection changed: content state is the subclass's, which resets its own fields.
    void beginSelection(const RevisionItem& r);
    // Fetches the ids for the selected r; `apply` gets the bodies that opened, in reply order,
    // only while r is still selected. `logPrefix` starts the log line of a failed request.
    void startFetch(const RevisionItem& r, const QStringList& ids, QString logPrefix, ApplyFetched apply);
    // Opens record data sealed with the file key; nothing when it does not open or unpack to a
    // string-keyed map.
    std::optional<PlainMap> openSealedMap(const QByteArray& sealed) const;
    // r is the version whose content the pane was opened with: nothing needs fetching for it.
    bool isHeldVersion(const RevisionItem& r) const { return r.ver == m_heldVersion; }
    // True when the selected version's content is known (its restore button may show).
    virtual bool hasSelectedContent() const = 0;
    // Hands the selected version's content to the host's restore action.
    virtual void handOverRestore() = 0;

private:
    QCoro::Task<void> load(bool following);
    // The list of a load in place of the shown one; a follow keeps the selection.
    void takeList(QList<RevisionItem> list, bool following);
    static QCoro::Task<void> runFetch(QPointer<RevisionPaneVM> self, QPointer<API> api, QString revisionId,
                                      QStringList ids, QString logPrefix, ApplyFetched apply);
    API* api() const;

    Inputs m_in;
    qint64 m_heldVersion = 0;
    QPointer<API> m_api;
    bool m_usesShared = false;
    QList<RevisionItem> m_revisions;
    bool m_isLoading = true;
    std::optional<QString> m_errorMsg;
    std::optional<RevisionItem> m_selected;
    // The current version as the list showed it when the selected version was chosen.
    qint64 m_chosenAgainst = 0;
    qint64 m_newestKnown = 0;
    QString m_restoreQuestion;
    bool m_isLoadingContent = false;
    quint64 m_loadGeneration = 0;
};

// Localised text of the revision screens (the English text is the key).
QString revisionText(const char* text);
