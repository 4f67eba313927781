#pragma once

// What the revision panes of notes and passwords share, without widgets: the version list of
// one record (one "file_revisions" request per load, the current version always present), the
// selected version, the version before it, fetching version bodies ("file_req_enc_revision_data")
// and opening them with the record's file key, and when a version may be restored.
//
// A fetch is applied only while the selection still has the id it was started for, so the last
// selection wins however the replies are ordered. Opening a body needs only the file key: the
// sealed form in use carries its own nonce, and the older form's data nonce is used when held.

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
    // Starts a list load in a task of its own (on appearance and for "Try Again").
    void startLoad();
    // Makes r the selected version and starts what it needs; a repeated selection starts again.
    virtual void selectRevision(const RevisionItem& r) = 0;
    // Selects the entry at that position of the list; out of range: nothing.
    void selectAt(qsizetype index);

    RestoreArea restoreArea() const;
    // "Select a version" or "Version n".
    QString contentHeaderText() const;
    // "vA → vB", "Original" without a predecessor, or "Diff" without a selection.
    QString compareHeaderText() const;

Q_SIGNALS:
    void changed();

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

private:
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
    bool m_isLoadingContent = false;
    quint64 m_loadGeneration = 0;
};

// Localised text of the revision screens (the English text is the key).
QString revisionText(const char* text);
