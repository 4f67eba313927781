#pragma once

// What the detail panes need of the view models and stores above and beside them. The notes and
// passwords view models implement NotesTabsVM and PswdsTabsVM; the shell installs the draft and
// key-cache lookups and hands the panes the unlock manager as an UnlockStateSource. Tests install
// fakes of each.

#include "Tabs/DetailTabType.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// The fields an automatic merge saved.
struct MergedNote {
    QString title;
    QString content;
    QStringList tags;
    friend bool operator==(const MergedNote&, const MergedNote&) = default;
};

// The result of writing an item as its next version.
struct FileUpdateResult {
    qint64 version = 0;
    double updatedAt = 0;  // seconds since 1970
    std::optional<MergedNote> merged;  // after an automatic merge
    friend bool operator==(const FileUpdateResult&, const FileUpdateResult&) = default;
};

struct FileWriteOutcome {
    enum class Kind { updated, accessDenied, permUnconfirmed, failed };
    Kind kind = Kind::failed;
    FileUpdateResult result;  // when updated

    static FileWriteOutcome updated(FileUpdateResult r) { return {Kind::updated, r}; }
    static FileWriteOutcome accessDenied() { return {Kind::accessDenied, {}}; }
    static FileWriteOutcome permUnconfirmed() { return {Kind::permUnconfirmed, {}}; }
    static FileWriteOutcome failed() { return {Kind::failed, {}}; }
};

// The part of a view model that the tabs of one item family lean on.
class DetailItemsVM : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The open edit of the file differs from its base.
    virtual bool editingHasChanges(const QString& fileId) const = 0;
    // The file's tab is being reopened in edit mode after a restart.
    virtual bool isRestoringEdit(const QString& fileId) const = 0;
    virtual void removeRestoringEdit(const QString& fileId) = 0;
    // Sets `pendingCloseTabId` and the close-confirm flag the item's editor answers.
    virtual void setCloseConfirm(const std::optional<QString>& pendingCloseTabId, bool show) = 0;
    // Either pane still holds an edit tab of the file.
    virtual bool hasEditTab(const QString& fileId) const = 0;
    virtual void endEditing(const QString& fileId) = 0;
    // Cancels the pending detail fetch (or the revision decryption) of a closed loading tab.
    virtual void cancelDecryptRequest(const QString& fileId) = 0;
    virtual void cancelRevisionDecryptRequest(const QString& fileId) = 0;
    // Loads the item of an error tab again.
    virtual void retryTab(const QString& fileId) = 0;
    // Leaves a share, or deletes an own item; each reports with its own banners.
    virtual QCoro::Task<bool> exitShare(QString fileId) = 0;
    virtual QCoro::Task<bool> deleteItem(QString fileId) = 0;

Q_SIGNALS:
    // Something the panes draw from changed (edit marks, group loading, restore marks).
    void tabStateChanged();
    // The list of items changed (a load, a pushed change, a save): an item's listed version may
    // have moved on.
    void listedItemsChanged();
};

class NotesTabsVM : public DetailItemsVM {
    Q_OBJECT
public:
    using DetailItemsVM::DetailItemsVM;

    virtual QCoro::Task<std::optional<NoteData>> fetchNoteDetails(QString fileId, PlainMap fileKeyData) = 0;
    virtual void applyRemoteUpdate(const QString& fileId, const NoteData& data, bool suppressBanners) = 0;
    // Forgets the live title, tags and body kept for an editor session (file id or uuid).
    virtual void clearEditingLiveState(const QString& key) = 0;
    virtual QCoro::Task<void> toggleCheckbox(QString fileId, int lineIndex, bool checked) = 0;
    // The note is shared with the user read-only (by its current list entry when listed).
    virtual bool isReadOnlyShare(const NoteData& data) const = 0;
    // The note as the full list holds it.
    virtual std::optional<NoteItem> listedNote(const QString& fileId) const = 0;
    // Writes title and content as the note's next version on top of the data's version.
    virtual QCoro::Task<FileWriteOutcome> updateNote(NoteData data, QString title, QString content) = 0;
};

class PswdsTabsVM : public DetailItemsVM {
    Q_OBJECT
public:
    using DetailItemsVM::DetailItemsVM;

    virtual QCoro::Task<std::optional<PswdData>> fetchPswdDetails(QString fileId, PlainMap fileKeyData) = 0;
    virtual void applyRemoteUpdate(const QString& fileId, const PswdData& data, bool suppressBanners) = 0;
    virtual bool isReadOnlyShare(const PswdData& data) const = 0;
    virtual std::optional<PswdItem> listedPswd(const QString& fileId) const = 0;
    virtual QCoro::Task<FileWriteOutcome> updatePswd(PswdData data, QString title, QString url, QString username,
                                                     QString password, QString notes) = 0;
    // The passwords of the domain are being decrypted for its group tab.
    virtual bool isGroupLoading(const QString& rootDomain) const = 0;
    // Opens an empty new-password tab, in the split pane when asked, and selects it.
    virtual void openNewPswdTab(const QString& prefillTitle, const QString& prefillUrl, bool inSplit) = 0;
};

// The unlock key's state as the placeholders follow it.
class UnlockStateSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual UnlockState unlockState() const = 0;
    // Starts obtaining the key again when the last attempt failed.
    virtual void retryIfFailed() = 0;

Q_SIGNALS:
    void unlockStateChanged();
};

// Stores the tabs consult directly: drafts and the decrypted-key cache. The defaults know of no
// drafts and no cached keys.
class DetailTabStores {
public:
    virtual ~DetailTabStores() = default;
    // A stored edit draft of the file exists for the Safe.
    virtual bool hasEditDraft(bool isNote, const QString& fileId, const QString& safeId) const;
    // Removes a draft by its key; a key without a draft is no error.
    virtual void deleteDraft(const QString& key);
    // The cached file-key map of a file.
    virtual std::optional<PlainMap> cachedFileKey(const QString& fileId) const;

    static DetailTabStores& shared();
    // Installs another implementation (caller keeps ownership); nullptr restores the defaults.
    static void install(DetailTabStores* stores);
};
