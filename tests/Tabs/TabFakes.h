/*
 * Replaces the services behind the tabs with objects that a test steers through public fields.
 * Builders supply fixed payloads; the fakes answer from the fields set beforehand and record
 * requests in other fields to be read afterwards. FakeItemsVM carries what both families share,
 * while FakeNotesVM and FakePswdsVM add fetches, writes and the listed items that decide
 * permissions. A nonzero delay suspends a request, so a test can act while it is pending.
 * FakeStores installs itself on construction, so it has to live as long as the code that queries
 * it.
 */
#pragma once

// Builders of items and tabs, and stand-ins for the view models, the unlock manager and the
// draft and key stores that the panes lean on.

#include "Platform/Clock.h"
#include "Tabs/DetailTabServices.h"
#include "Tabs/DetailTabType.h"

#include <QSet>
#include <QStringList>

#include <map>

namespace tabtest {

// Leaves the other fields, subtype among them, at their defaults; a note built this way counts as
// markdown until sheetItem sets the subtype.
inline NoteItem noteItem(const QString& id, const QString& title = QStringLiteral("Note"), qint64 version = 1)
{
    NoteItem n;
    n.id = id;
    n.title = title;
    n.version = version;
    return n;
}

inline NoteItem sheetItem(const QString& id, const QString& title = QStringLiteral("Sheet"))
{
    NoteItem n = noteItem(id, title);
    n.subtype = QStringLiteral("sheet");
    return n;
}

// The url and username are fixed, so two calls with equal arguments give equal items and a test
// varies one field on a copy.
inline PswdItem pswdItem(const QString& id, const QString& title = QStringLiteral("Login"), qint64 version = 1)
{
    PswdItem p;
    p.id = id;
    p.title = title;
    p.version = version;
    p.url = QStringLiteral("https://example.com");
    p.username = QStringLiteral("alice");
    return p;
}

// The file key is 32 bytes of 'k', while pswdData uses 'p', so the two contexts can be told apart
// by their bytes.
inline NoteData noteData(const QString& id, const QString& content = QStringLiteral("body"),
                         const QString& title = QStringLiteral("Note"))
{
    return NoteData{noteItem(id, title), content, {{QStringLiteral("fk"), QByteArray(32, 'k')}}};
}

inline PswdData pswdData(const QString& id, const QString& title = QStringLiteral("Login"))
{
    return PswdData{pswdItem(id, title), QStringLiteral("secret"), QStringLiteral("notes"),
                    {{QStringLiteral("fk"), QByteArray(32, 'p')}}};
}

// The id goes into the title too: noteTab("a") has the tab id note_a and the title "Note a".
inline DetailTabType noteTab(const QString& id, const QString& content = QStringLiteral("body"))
{
    return DetailTabType::note(noteData(id, content, QStringLiteral("Note ") + id));
}

inline DetailTabType pswdTab(const QString& id)
{
    return DetailTabType::pswd(pswdData(id, QStringLiteral("Login ") + id));
}

// Keeps the tab order, so one comparison checks both which tabs are left and where they stand.
inline QStringList ids(const DetailTabList& tabs)
{
    QStringList out;
    for (const DetailTabType& t : tabs) out << t.id();
    return out;
}

// What a fake view model was asked, in order.
struct Calls {
    QStringList log;
    void add(const QString& s) { log << s; }
    // Matches a whole entry, not a part of one: after "fetch n1", has("fetch") is false.
    bool has(const QString& s) const { return log.contains(s); }
};

// Returns a copy, so later changes to the map do not reach the caller. An unlisted id gives
// nullopt. FakeStores uses it for file keys as well.
template <typename Item>
std::optional<Item> lookup(const std::map<QString, Item>& listed, const QString& id)
{
    const auto it = listed.find(id);
    if (it == listed.end()) return std::nullopt;
    return it->second;
}

// Read-only by the list's permission when the item is listed, else by its own.
template <typename Item>
bool readOnlyShare(const std::map<QString, Item>& listed, const Item& own)
{
    // The listed item replaces the own one completely: if the list holds another permission than
    // "r", the share is writable even when the own item says "r".
    return lookup(listed, own.id).value_or(own).sharePerm == QStringLiteral("r");
}

// Base is the interface to fake. It has to declare each method overridden here as virtual, or the
// override does not compile.
template <typename Base>
class FakeItemsVM : public Base {
public:
    QSet<QString> changedFiles;     // editingHasChanges
    QSet<QString> restoringEdit;    // restoringEditFileIds
    // Answers hasEditTab and is kept by the test alone: endEditing only logs and takes nothing out
    // of this set.
    QSet<QString> editTabsRemaining;
    std::optional<QString> pendingCloseTabId;
    bool showCloseConfirm = false;
    bool actionResult = true;
    // At 0 the co_await is skipped, so exitShare and deleteItem finish without returning to the
    // event loop.
    qint64 actionDelayMs = 0;
    Calls calls;

    bool editingHasChanges(const QString& f) const override { return changedFiles.contains(f); }
    bool isRestoringEdit(const QString& f) const override { return restoringEdit.contains(f); }
    void removeRestoringEdit(const QString& f) override
    {
        restoringEdit.remove(f);
        calls.add("removeRestoringEdit " + f);
    }
    void setCloseConfirm(const std::optional<QString>& key, bool show) override
    {
        pendingCloseTabId = key;
        showCloseConfirm = show;
        // A missing key is logged as "-" and the flag as 0 or 1, so clearing the question gives
        // "setCloseConfirm - 0".
        calls.add(QStringLiteral("setCloseConfirm %1 %2").arg(key.value_or(QStringLiteral("-"))).arg(show));
    }
    bool hasEditTab(const QString& f) const override { return editTabsRemaining.contains(f); }
    void endEditing(const QString& f) override { calls.add("endEditing " + f); }
    void cancelDecryptRequest(const QString& f) override { calls.add("cancelDecrypt " + f); }
    void cancelRevisionDecryptRequest(const QString& f) override { calls.add("cancelRevisionDecrypt " + f); }
    void retryTab(const QString& f) override { calls.add("retry " + f); }
    // The id is taken by value because the coroutine may suspend: a reference could dangle by the
    // time it resumes.
    QCoro::Task<bool> exitShare(QString f) override
    {
        // Logged before the delay, so a test can see that the request started while it is still
        // pending.
        calls.add("exitShare " + f);
        if (actionDelayMs) co_await sleepFor(actionDelayMs);
        // Read after the delay, so a test can still change the result while the request waits.
        co_return actionResult;
    }
    QCoro::Task<bool> deleteItem(QString f) override
    {
        calls.add("delete " + f);
        if (actionDelayMs) co_await sleepFor(actionDelayMs);
        co_return actionResult;
    }
};

class FakeNotesVM : public FakeItemsVM<NotesTabsVM> {
public:
    std::optional<NoteData> fetchResult;
    qint64 fetchDelayMs = 0;
    std::map<QString, NoteItem> listed;
    // Stays the answer to each write until a test replaces it; two writes in a row report the same
    // numbers.
    FileWriteOutcome writeOutcome = FileWriteOutcome::updated({7, 1'800'000'000, std::nullopt});
    qint64 writeDelayMs = 0;
    QList<std::pair<QString, QString>> writes;  // (title, content)
    QList<qint64> writtenOnto;                   // the version each write was based on
    QList<std::pair<QString, NoteData>> remoteUpdates;

    QCoro::Task<std::optional<NoteData>> fetchNoteDetails(QString fileId, PlainMap) override
    {
        calls.add("fetch " + fileId);
        if (fetchDelayMs) co_await sleepFor(fetchDelayMs);
        // The same result is given for whatever id was asked. Without setup it is nullopt, that
        // is, a fetch that brings nothing.
        co_return fetchResult;
    }
    void applyRemoteUpdate(const QString& fileId, const NoteData& data, bool) override
    {
        remoteUpdates.append({fileId, data});
    }
    void clearEditingLiveState(const QString& key) override { calls.add("clearLive " + key); }
    QCoro::Task<void> toggleCheckbox(QString fileId, int line, bool checked) override
    {
        calls.add(QStringLiteral("toggle %1 %2 %3").arg(fileId).arg(line).arg(checked));
        co_return;
    }
    bool isReadOnlyShare(const NoteData& d) const override { return readOnlyShare(listed, d.item); }
    std::optional<NoteItem> listedNote(const QString& id) const override { return lookup(listed, id); }
    QCoro::Task<FileWriteOutcome> updateNote(NoteData data, QString title, QString content) override
    {
        // Both lists grow together before the delay, so the same index in writes and writtenOnto
        // belongs to the same write, even one still pending.
        writes.append({title, content});
        writtenOnto.append(data.item.version);
        if (writeDelayMs) co_await sleepFor(writeDelayMs);
        co_return writeOutcome;
    }
};

class FakePswdsVM : public FakeItemsVM<PswdsTabsVM> {
public:
    std::optional<PswdData> fetchResult;
    qint64 fetchDelayMs = 0;
    std::map<QString, PswdItem> listed;
    FileWriteOutcome writeOutcome = FileWriteOutcome::updated({9, 1'800'000'100, std::nullopt});
    QStringList writes;  // "title|url|username|password|notes"
    QList<qint64> writtenOnto;  // the version each write was based on
    QList<std::pair<QString, PswdData>> remoteUpdates;
    QSet<QString> loadingDomains;
    QStringList newTabs;  // "title|url|inSplit"

    QCoro::Task<std::optional<PswdData>> fetchPswdDetails(QString fileId, PlainMap) override
    {
        calls.add("fetch " + fileId);
        if (fetchDelayMs) co_await sleepFor(fetchDelayMs);
        co_return fetchResult;
    }
    void applyRemoteUpdate(const QString& fileId, const PswdData& data, bool) override
    {
        remoteUpdates.append({fileId, data});
    }
    bool isReadOnlyShare(const PswdData& d) const override { return readOnlyShare(listed, d.item); }
    std::optional<PswdItem> listedPswd(const QString& id) const override { return lookup(listed, id); }
    // There is no write delay here, unlike in updateNote, so a password write completes without
    // suspending.
    QCoro::Task<FileWriteOutcome> updatePswd(PswdData data, QString title, QString url, QString username,
                                             QString password, QString notes) override
    {
        writes << QStringList{title, url, username, password, notes}.join('|');
        writtenOnto.append(data.item.version);
        co_return writeOutcome;
    }
    bool isGroupLoading(const QString& d) const override { return loadingDomains.contains(d); }
    void openNewPswdTab(const QString& title, const QString& url, bool inSplit) override
    {
        // Title and url are filled in by one call, so a "%2" inside the title is not replaced by
        // the url.
        newTabs << QStringLiteral("%1|%2|%3").arg(title, url).arg(inSplit);
    }
};

class FakeUnlock : public UnlockStateSource {
public:
    UnlockState state = UnlockState::unlocked();
    int retries = 0;
    UnlockState unlockState() const override { return state; }
    // Only counts. The state stays as it was until the test calls set, so the outcome of a retry
    // is the test's to play.
    void retryIfFailed() override { ++retries; }
    // The state is stored before the signal goes out, so a slot that calls unlockState sees the
    // new value. The signal is sent even when the state is the same; assigning the field directly
    // sends none.
    void set(UnlockState s)
    {
        state = s;
        Q_EMIT unlockStateChanged();
    }
};

class FakeStores : public DetailTabStores {
public:
    QSet<QString> editDrafts;  // "note:<id>:<safe>" or "pswd:<id>:<safe>"
    QStringList deleted;
    std::map<QString, PlainMap> keys;

    // Construction replaces whatever was installed and destruction leaves nothing installed, not
    // the former store, so keep one instance alive at a time.
    FakeStores() { DetailTabStores::install(this); }
    ~FakeStores() override { DetailTabStores::install(nullptr); }
    bool hasEditDraft(bool isNote, const QString& f, const QString& safe) const override
    {
        return editDrafts.contains(QStringLiteral("%1:%2:%3").arg(isNote ? "note" : "pswd", f, safe));
    }
    // Only records the key. The entry in editDrafts stays, so hasEditDraft goes on answering true
    // until the test removes it.
    void deleteDraft(const QString& key) override { deleted << key; }
    std::optional<PlainMap> cachedFileKey(const QString& f) const override { return lookup(keys, f); }
};

}  // namespace tabtest
