#pragma once

// The note operations against the stand-in server and its Safe: the client's real device keys,
// server client, push channel, unlock key, sealed local cache and drafts, on the virtual clock.

#include "RecordsPeerFixture.h"

#include "Notes/NotesVM.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/TrustGate.h"
#include "Records/UnlockMgr.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

#include <QTemporaryDir>

namespace noteopstest {

using namespace recordstest;
using K = DetailTabType::Kind;

inline const QString kRefusal = QStringLiteral("Item details could not be encrypted. Nothing was saved.");

// A note record as the Safe writes it.
inline QJsonObject noteSpec(const QString& id, const QString& title, const QString& body, const QJsonArray& tags = {},
                            const char* form = "ak")
{
    return {{"id", id}, {"form", form}, {"title", title}, {"type", "note"}, {"tags", tags}, {"body", QJsonObject{{"note", body}}}};
}

inline QStringList tabIds(const DetailTabList& tabs)
{
    QStringList out;
    for (const DetailTabType& t : tabs) out << t.id();
    return out;
}

inline QStringList idsOf(const QList<NoteItem>& items)
{
    QStringList out;
    for (const NoteItem& n : items) out << n.id;
    return out;
}

class NoteOpsFixture : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        if (HasFatalFailure()) return;
        DecCache::shared().clearAll();
        TrustGate::shared().registry.clear();
        unlock = std::make_unique<UnlockMgr>(api.get(), ws.get());
        cache = std::make_unique<LocalDecCache>(*unlock, dir.path());
        drafts = std::make_unique<DraftMgr>(*cache, *unlock);
        tags = std::make_unique<TagsMgr>(api.get());
        vm = std::make_unique<NotesVM>(NotesVMDeps{api.get(), ws.get(), unlock.get(), cache.get(), drafts.get(), tags.get()});
        NotificationHub::shared().observe(TabNotifications::tabStateChanged, &ctx, [this](const Notification&) { ++tabPosts; });
    }
    void TearDown() override
    {
        // Whatever is still in flight ends before the managers it uses go away.
        if (vm) vm->cancelAllFetchTasks();
        driveUntil([] { return false; }, 0, 50);
        vm.reset();
        tags.reset();
        drafts.reset();
        cache.reset();
        unlock.reset();
        TrustGate::shared().registry.clear();
        RecordsPeerFixture::TearDown();
    }

    static void safeMode(const char* mode, const char* deliver = "push")
    {
        peer().control({{"cmd", "safe_mode"}, {"mode", mode}, {"deliver", deliver}});
    }
    static QJsonObject release(const char* decision, const QStringList& ids = {}, const char* deliver = "push")
    {
        return peer().control({{"cmd", "safe_release"}, {"decision", decision}, {"ids", QJsonArray::fromStringList(ids)},
                               {"deliver", deliver}});
    }
    static QJsonObject writesState(const QString& id) { return peer().control({{"cmd", "writes_state"}, {"id", id}}); }
    static QJsonObject lastRequest(const char* action)
    {
        const QJsonArray r = peer().requestsFor(QString::fromLatin1(action));
        return r.isEmpty() ? QJsonObject{} : r.last().toObject();
    }

    // The unlock key recovered or created through the Safe's AppData record.
    void unlockForReal()
    {
        safeMode("reply");
        unlock->startEnsure(QStringLiteral("safe-1"));
        ASSERT_EQ(drive(unlock->waitForUnlock(), 0), std::optional<bool>(true)) << dump();
    }
    ListLoadResult load(bool silent = true)
    {
        api->setCachedFullList(std::nullopt);
        const auto r = drive(vm->loadNotes(silent), 0);
        EXPECT_TRUE(r.has_value()) << "the load did not end";
        return r.value_or(ListLoadResult{});
    }
    // Puts the specs on the server and loads them.
    void serve(const QJsonArray& specs)
    {
        put(specs);
        ASSERT_TRUE(load().ok) << dump();
    }
    std::optional<NoteData> open(const QString& id) { return drive(vm->loadNoteData(id), 2'000).value_or(std::nullopt); }
    NoteData must(const QString& id)
    {
        const std::optional<NoteData> d = open(id);
        EXPECT_TRUE(d) << id.toStdString() << " did not open: " << dump();
        return d.value_or(NoteData{});
    }
    // A note opened in its tab and loaded.
    void openInTab(const QString& id, bool editing = false)
    {
        vm->openNote(id, editing);
        EXPECT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask(id); }, 2'000)) << dump();
    }
    FileWriteOutcome update(const NoteData& base, const QString& title, const QString& content)
    {
        const auto out = drive(vm->updateNote(base, title, content), 0);
        EXPECT_TRUE(out.has_value()) << "the update did not end";
        return out.value_or(FileWriteOutcome::failed());
    }
    void settleCache()
    {
        driveUntil([] { return false; }, 0, 20);
        nettest::runVoid(cache->writesSettled(), &clock.clock());
    }
    // The sign-in ends and the session object announces it.
    void logout()
    {
        app.session.isAuthenticated = false;
        app.session.currSafeId.reset();
        app.session.sessionId = QUuid::createUuid();
        NotificationHub::shared().post(QStringLiteral("AppState.userDidLogout"));
    }
    // The same user signs in again (a new session of the same Safe).
    void signInAgain()
    {
        app.session.isAuthenticated = true;
        app.session.currSafeId = QStringLiteral("safe-1");
    }
    // An unsaved edit of the note stored as the editor stores it.
    void storeEditDraft(const QString& fileId, qint64 baseVer, const QString& baseTitle, const QString& baseContent,
                        const QString& title, const QString& content, const QStringList& tagList = {},
                        const QStringList& baseTagList = {}, bool isSheet = false)
    {
        const QString key = DraftMgr::noteEditKey(QStringLiteral("safe-1"), fileId);
        const QVariantMap record{{"fileId", fileId},       {"baseVersion", baseVer}, {"baseTitle", baseTitle},
                                 {"baseContent", baseContent}, {"baseTags", baseTagList}, {"title", title},
                                 {"content", content},     {"tags", tagList},      {"isSheet", isSheet},
                                 {"savedAt", 1.0}};
        drafts->stageDraft(key, drafts->carryTrustEpoch(record, key));
    }
    std::optional<DraftMgr::NoteEditDraft> editDraft(const QString& fileId)
    {
        return drafts->loadNoteEditDraft(fileId, QStringLiteral("safe-1"));
    }
    std::string dump() const { return logs.lines().join('\n').toStdString(); }

    QTemporaryDir dir;
    std::unique_ptr<UnlockMgr> unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<TagsMgr> tags;
    std::unique_ptr<NotesVM> vm;
    int tabPosts = 0;
};

}  // namespace noteopstest
