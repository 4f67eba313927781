#pragma once

// The user's tag list in memory, and its one encrypted server record (type "config", body
// {"_sys": "tags", "tags": [...]}, sealed with the Account Key).
//
// The manager publishes the list and the active tag filter, offers the edits (add, rename or
// recolour, delete, reorder, and the bulk "make sure these names exist" of the import), and keeps
// the list and the record in step: it adopts the record from every file list it is handed, pushes
// local edits with "file_update" (or "file_add" when no record exists yet), merges three ways on
// a version conflict, and folds a second tag-config record into the first with
// "file_merge_config".
//
// The server is the authority: a list read from the server replaces the local one unless local
// edits are pending, and a failed save shows the last server state again. The body never leaves
// unsealed: without an Account Key the save is refused and the edits wait for a later push.
//
// GUI thread only. `_session` (raised at every logout) drops late results; `_pushInFlight` lets
// only one write of the record run at a time.

#include "Net/APIErr.h"
#include "Packages/Tervin/PlainValue.h"
#include "Tags/Tag.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class API;

using PlainRows = std::vector<PlainMap>;

class TagsMgr : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Tag> tags READ tags WRITE setTags NOTIFY tagsChanged)
    Q_PROPERTY(QString activeFilterId READ activeFilterId NOTIFY activeFilterChanged)
public:
    // One tag-config record of a file list.
    struct Candidate {
        QString fileId;
        qint64 ver = 1;
        QList<Tag> tags;  // as the body lists them
    };
    // How a write of the record ended.
    enum class WriteOutcome { saved, failed, refused };

    static inline const QString sysMarker = QStringLiteral("tags");
    static inline const QString saveFailedMessage = QStringLiteral("Failed to save tags");
    // Merged resends after version conflicts in one push before the edits wait for a later one.
    static constexpr int maxConflictRounds = 5;
    static const QStringList palette;

    // `api` nullptr: the shared server client.
    explicit TagsMgr(API* api = nullptr, QObject* parent = nullptr);
    ~TagsMgr() override;
    static TagsMgr& shared();

    // ---- published state
    const QList<Tag>& tags() const { return m_tags; }
    // Publishes the list as it is: no dirty mark, no push (views may bind to it).
    void setTags(QList<Tag> tags);
    const std::optional<QString>& activeFilter() const { return m_activeFilter; }
    QString activeFilterId() const { return m_activeFilter.value_or(QString()); }
    void setActiveFilter(std::optional<QString> id);

    // ---- lookups and the filter
    std::optional<Tag> tag(const QString& id) const;
    // Every tag whose id is among `ids`, in list order.
    QList<Tag> tags(const QStringList& ids) const;
    // Ctrl+1..9: the tag at `position` becomes the filter, or the filter is cleared when it is
    // already that tag or the position is outside the list.
    void toggleFilter(qint64 position);
    void validateActiveFilter();

    // ---- edits (each marks the list dirty and starts a push)
    // The new tag's id, or nothing for a name that is empty once trimmed.
    std::optional<QString> addTag(const QString& name, const QString& color);
    void updateTag(const QString& id, const std::optional<QString>& name, const std::optional<QString>& color);
    void deleteTag(const QString& id);
    // Moves the tags at `fromOffsets` to just before the tag at `toOffset` (positions before the
    // move; the count means the end).
    void moveTags(const QSet<int>& fromOffsets, int toOffset);
    void renumberOrders();
    // Each accepted trimmed name -> the id of the tag standing for it (case-insensitive match,
    // first tag wins), creating the missing tags with palette colours.
    QMap<QString, QString> ensureTags(const QStringList& names);
    void resetOnLogout();

    // ---- the record
    void applyFileList(const PlainRows& records, bool isIncremental);
    static std::optional<Candidate> parseConfigRecord(const PlainMap& record);
    static std::optional<QByteArray> configPayload(const QList<Tag>& tags);
    // A list-change push: a full list is fetched when a record of type "config" changed.
    void handleFileListUpdated(const PlainRows& added, const PlainRows& updated);
    // Fetches the full list and applies it, unless a logout happened since `session` (default:
    // the session when the call starts).
    QCoro::Task<void> refreshFromServer(std::optional<qint64> session = std::nullopt);
    QCoro::Task<void> pushTags();
    // True when the local list was merged onto the server's copy and is ready to be resent.
    QCoro::Task<bool> resolveConflict();
    QCoro::Task<WriteOutcome> createConfigRecord(QByteArray payload, QList<Tag> tags);
    void mergeDuplicateConfigs(const Candidate& primary, const QList<Candidate>& duplicates);

    // ---- pure helpers
    static QList<Tag> parseTagList(const PlainMap& body);
    static bool fileIdLess(const QString& a, const QString& b);
    static QList<Tag> mergeTags(const QList<Tag>& base, const QList<Tag>& local, const QList<Tag>& remote);
    static QString newTagId();
    // A record version: a decimal text, else an integer.
    static std::optional<qint64> versionValue(const PlainValue* value);

    // ---- synchronisation state (read by the tests and the settings screen)
    const std::optional<QString>& configFileId() const { return m_configFileId; }
    qint64 configVer() const { return m_configVer; }
    const QList<Tag>& serverBaseline() const { return m_serverBaseline; }
    bool isPushInFlight() const { return m_pushInFlight; }
    bool isDirty() const { return m_dirty; }
    qint64 session() const { return m_session; }

    // Replaces how an edit starts its push (by default a task on the next turn of the event loop).
    void setPushStarter(std::function<void()> starter) { m_pushStarter = std::move(starter); }

Q_SIGNALS:
    void tagsChanged();
    void activeFilterChanged();

private:
    API& api() const;
    void markDirtyAndPush();
    void startPush();
    void startRefresh();
    // Runs `work` as a task of its own on the next turn of the event loop.
    void later(std::function<QCoro::Task<void>()> work);
    QCoro::Task<APIResult<PlainMap>> send(QString action, PlainMap params, std::optional<PlainArray> raw,
                                          std::function<bool()> check);
    // The body sealed with the Account Key, or nothing (the write must then be refused).
    static std::optional<QByteArray> sealBody(const QByteArray& payload);
    void refuseUnsealed();
    QCoro::Task<void> runFold(Candidate primary, Candidate duplicate, QList<Tag> folded, QByteArray sealed,
                              std::function<bool()> check);
    static QString foldKey(const Candidate& primary, const Candidate& duplicate);

    API* m_api;
    QList<Tag> m_tags;
    std::optional<QString> m_activeFilter;
    std::optional<QString> m_configFileId;
    qint64 m_configVer = 1;
    QList<Tag> m_serverBaseline;
    bool m_pushInFlight = false;
    bool m_dirty = false;
    qint64 m_session = 0;
    // (primary, duplicate, versions) pairs whose fold the server refused; not tried again until
    // one of the records changes.
    QSet<QString> m_failedFolds;
    std::function<void()> m_pushStarter;
};
