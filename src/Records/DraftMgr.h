#pragma once

// The user's unsaved work: drafts of new notes, spreadsheets and passwords and of edits to
// existing ones, kept so that they survive closing a tab, quitting, a crash or a lost
// connection. A draft's full record lives only in the sealed "draft_cache.enc"; user defaults
// hold under the same key a small plaintext stub (save time, base version, sheet flag) so that
// drafts can be listed and counted without opening the file.
//
// Writing: every change stages the record and (re)schedules its write 0.35 s later, so a burst
// of typing ends in one write. A write that cannot happen (no unlock key, an unwritable file) is
// retried after 1, 2, 4, 8 and 16 s and then every 30 s while the draft stays staged, and the
// user is told once; a draft is never written in plaintext. GUI thread only; every delay runs on
// the injected clock.

#include "Platform/Clock.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class LocalDecCache;
class UnlockMgr;
class UserDefaults;

class DraftMgr {
public:
    struct NoteDraft {
        QString tabId, title, content;
        QStringList tags;
        bool isSheet = false;
        double savedAt = 0;
        static std::optional<NoteDraft> fromRecord(const std::optional<QVariantMap>& record);
    };
    struct PswdDraft {
        QString tabId, title, url, username, password, notes;
        QStringList tags;
        double savedAt = 0;
        static std::optional<PswdDraft> fromRecord(const std::optional<QVariantMap>& record);
    };
    struct NoteEditDraft {
        QString fileId;
        qint64 baseVer = 0;
        QString baseTitle, baseContent;
        QStringList baseTags;
        QString title, content;
        QStringList tags;
        bool isSheet = false;
        double savedAt = 0;
        // A sheet's decisions that waited for the user when the draft was written (empty: none).
        QString decisions;
    };
    struct PswdEditDraft {
        QString fileId;
        qint64 baseVer = 0;
        QString baseTitle, baseUrl, baseUsername, basePswd, baseNotes;
        QStringList baseTags;
        QString title, url, username, password, notes;
        QStringList tags;
        double savedAt = 0;
    };

    static inline const QString draftKeyPrefix = QStringLiteral("draft_");
    static inline const QString persistFailureMessage =
        QStringLiteral("Drafts can't be saved securely. Copy your changes before closing the app.");
    static constexpr qint64 persistDelayMs = 350;
    static constexpr qint64 persistRetryBaseDelayMs = 1'000;
    static constexpr qint64 persistRetryMaxDelayMs = 30'000;
    static constexpr int persistRetryMaxExponent = 5;

    // `defaults` nullptr: UserDefaults::shared() at each use.
    DraftMgr(LocalDecCache& cache, UnlockMgr& unlock, UserDefaults* defaults = nullptr);
    ~DraftMgr();
    DraftMgr(const DraftMgr&) = delete;
    DraftMgr& operator=(const DraftMgr&) = delete;
    static DraftMgr& shared();

    // "draft_" + kind + Safe id + "_" + tab or file id; kinds "note_", "edit_note_", "pswd_", "edit_pswd_".
    static QString noteKey(const QString& safeId, const QString& tabId);
    static QString noteEditKey(const QString& safeId, const QString& fileId);
    static QString pswdKey(const QString& safeId, const QString& tabId);
    static QString pswdEditKey(const QString& safeId, const QString& fileId);
    static QStringList safePrefixes(const QString& safeId);

    // ---- records and their types
    std::optional<QVariantMap> loadDraft(const QString& key);
    std::optional<NoteEditDraft> loadNoteEditDraft(const QString& fileId, const QString& safeId);
    std::optional<PswdEditDraft> loadPswdEditDraft(const QString& fileId, const QString& safeId);
    QList<NoteDraft> noteDrafts(const QString& safeId);
    QList<PswdDraft> pswdDrafts(const QString& safeId);
    QList<QVariantMap> draftRecords(const QString& prefix);
    int draftCount(const QString& safeId);
    QVariantMap carryTrustEpoch(QVariantMap record, const QString& key);
    void deleteDraft(const QString& key);
    void removeDrafts(const QStringList& prefixes);
    void clearNoteDrafts(const QString& safeId);
    void clearPswdDrafts(const QString& safeId);
    // Every draft of every Safe, the sealed files included (local-data wipe).
    void clearAll();

    // ---- persistence
    void stageDraft(const QString& key, const QVariantMap& record);
    void schedulePersist(const QString& key, qint64 delayMs);
    void persistNow(const QString& key);
    void flushPendingDrafts();
    // One last try per staged draft before the unlock key goes; what still fails is dropped.
    void discardPendingOnLock();
    int reconcileEditDrafts(const QString& prefix, const QSet<QString>& authoritativeIds, const QSet<QString>& keptIds);
    void migrateDrafts(const QString& safeId);

    const QHash<QString, QVariantMap>& pendingDrafts() const { return m_pendingDrafts; }
    const QHash<QString, int>& retryAttempts() const { return m_retryAttempts; }
    bool hasScheduledWrite(const QString& key) const { return m_pendingWrites.contains(key); }
    bool hasShownPersistFailure() const { return m_hasShownPersistFailure; }

private:
    UserDefaults& defaults() const;
    void handlePersistFailure(const QString& key, const QString& reason);
    void cancelWrite(const QString& key);
    void forget(const QString& key);
    QStringList defaultsKeys(const QStringList& prefixes) const;
    static QVariantMap stubOf(const QVariantMap& record);

    LocalDecCache& m_cache;
    UnlockMgr& m_unlock;
    UserDefaults* m_defaults;
    QHash<QString, QVariantMap> m_pendingDrafts;
    QHash<QString, Clock::TimerId> m_pendingWrites;
    QHash<QString, int> m_retryAttempts;
    bool m_hasShownPersistFailure = false;
};
