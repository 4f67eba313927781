#pragma once

// The notes view model against the stand-in server and its Safe: the client's real device keys,
// server client, push channel, unlock key, sealed local cache and drafts, on the virtual clock.

#include "RecordsPeerFixture.h"

#include "Notes/NotesVM.h"
#include "Records/DecCache.h"
#include "Records/DecHelper.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

#include <QTemporaryDir>
#include <QThreadPool>

namespace notestest {

using namespace recordstest;

// A note as the Safe writes it: title, body, version and tags.
inline QJsonObject noteSpec(const QString& id, const QString& title, const QString& body = QStringLiteral("body"),
                            qint64 ver = 1, const QStringList& tags = {})
{
    return {{"id", id},         {"form", "ak"}, {"title", title}, {"type", "note"},
            {"ver", ver},       {"tags", QJsonArray::fromStringList(tags)},
            {"body", QJsonObject{{"note", body}}}};
}

// A listed note row with plain metadata, as the server client hands light-decrypted rows over.
inline PlainMap noteRow(const QString& id, const QString& title, double tsM = 1'000, qint64 ver = 1,
                        const QStringList& tags = {})
{
    PlainArray t;
    for (const QString& tag : tags) t.emplace_back(tag);
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("note")},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("ver"), ver},
            {QStringLiteral("ts_a"), tsM},
            {QStringLiteral("ts_m"), tsM},
            {QStringLiteral("data_plain"), *Tervin::pack(PlainMap{{QStringLiteral("title"), title},
                                                                  {QStringLiteral("tags"), t}})},
            {QStringLiteral("_md_trust"), QStringLiteral("verified")}};
}

inline QStringList idsOf(const QList<NoteItem>& items)
{
    QStringList out;
    for (const NoteItem& n : items) out << n.id;
    return out;
}

inline QStringList tabIds(const DetailTabList& tabs)
{
    QStringList out;
    for (const DetailTabType& t : tabs) out << t.id();
    return out;
}

inline NoteItem item(const QString& id, const QString& title = QStringLiteral("T"), qint64 version = 1)
{
    NoteItem i;
    i.id = id;
    i.title = title;
    i.version = version;
    return i;
}

inline NoteData data(const QString& id, const QString& content = QStringLiteral("body"), qint64 version = 1,
                     const QString& title = QStringLiteral("T"))
{
    return NoteData{item(id, title, version), content, {}};
}

class NotesCoreFixture : public RecordsPeerFixture {
protected:
    void SetUp() override
    {
        RecordsPeerFixture::SetUp();
        if (HasFatalFailure()) return;
        unlock = std::make_unique<UnlockMgr>(api.get(), ws.get());
        cache = std::make_unique<LocalDecCache>(*unlock, dir.path());
        drafts = std::make_unique<DraftMgr>(*cache, *unlock);
        tags = std::make_unique<TagsMgr>(api.get());
        makeVM();
        NotificationHub::shared().observe(TabNotifications::tabStateChanged, &ctx, [this](const Notification&) { ++tabPosts; });
    }
    void TearDown() override
    {
        // Whatever is still in flight ends before the managers it uses go away.
        if (vm) vm->cancelAllFetchTasks();
        driveUntil([] { return false; }, 0, 50);
        vm.reset();
        // Spreadsheet sessions evaluate their formulas on the thread pool and note the running
        // evaluation in this test's user defaults: it ends before they go.
        QThreadPool::globalInstance()->waitForDone();
        tags.reset();
        drafts.reset();
        cache.reset();
        unlock.reset();
        RecordsPeerFixture::TearDown();
    }
    void makeVM()
    {
        vm.reset();
        vm = std::make_unique<NotesVM>(NotesVMDeps{api.get(), ws.get(), unlock.get(), cache.get(), drafts.get(), tags.get()});
    }

    static void safeMode(const char* mode, const char* deliver = "push")
    {
        peer().control({{"cmd", "safe_mode"}, {"mode", mode}, {"deliver", deliver}});
    }
    static QJsonObject writesState(const QString& id) { return peer().control({{"cmd", "writes_state"}, {"id", id}}); }
    // Another device of the user writes the next version of a note, with its revision diff.
    static qint64 remoteWrite(const QString& id, const QJsonObject& changes, bool push = false)
    {
        QJsonObject cmd = changes;
        cmd.insert("cmd", "writes_remote");
        cmd.insert("id", id);
        cmd.insert("push", push);
        const QJsonObject out = peer().control(cmd);
        EXPECT_TRUE(out.value("ok").toBool()) << out.value("error").toString().toStdString();
        return out.value("ver").toInteger();
    }

    // The unlock key recovered or created through the Safe's AppData record.
    void unlockForReal()
    {
        safeMode("reply");
        unlock->startEnsure(QStringLiteral("safe-1"));
        ASSERT_EQ(drive(unlock->waitForUnlock(), 0), std::optional<bool>(true)) << logs.lines().join('\n').toStdString();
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
        const ListLoadResult r = load();
        ASSERT_TRUE(r.ok) << logs.lines().join('\n').toStdString();
    }
    // The light-decrypted row of a record as the server lists it now.
    PlainMap listedRowOf(const QString& id)
    {
        for (const PlainMap& r : fetch().list)
            if (plainText(r, "id") == id) return r;
        ADD_FAILURE() << "no listed row " << id.toStdString();
        return {};
    }
    // The file-key parameters of a note, as a detail fetch holds them after the Safe released them.
    PlainMap heldParamsOf(const QString& id)
    {
        safeMode("reply");
        API::RequestOptions o;
        o.action = QStringLiteral("file_req_enc_data");
        o.params = PlainMap{{QStringLiteral("ids"), PlainArray{id}}};
        const auto out = drive(api->sendLocked(o), 0);
        EXPECT_TRUE(out && out->ok());
        if (!out || !out->ok()) return {};
        const auto c = DecHelper::decodeDecReply(out->value(), DecHelper::rawBlobs(out->value()), id, std::nullopt);
        EXPECT_TRUE(c);
        return c ? c->decParams() : PlainMap{};
    }
    // The chain-aware revision rows of a note from the stand-in, from `lastVer` on.
    API::ChainAwareRevisions chainRows(const QString& id, qint64 lastVer)
    {
        const auto r = drive(api->fileRevisionsChainAware(id, lastVer), 0);
        EXPECT_TRUE(r && r->ok());
        return r && r->ok() ? r->value() : API::ChainAwareRevisions{};
    }
    // A note's edit draft of the signed-in Safe, written to the sealed draft file.
    void writeEditDraft(const QString& fileId, const QString& content)
    {
        const QString key = DraftMgr::noteEditKey(QStringLiteral("safe-1"), fileId);
        const QVariantMap record{{"fileId", fileId},      {"baseVersion", 1},   {"baseTitle", "T"},
                                 {"baseContent", "body"}, {"title", "T"},       {"content", content},
                                 {"tags", QStringList{}}, {"baseTags", QStringList{}}};
        drafts->stageDraft(key, drafts->carryTrustEpoch(record, key));
        drafts->persistNow(key);
        settleCache();
    }
    bool hasEditDraft(const QString& fileId)
    {
        settleCache();
        return drafts->loadNoteEditDraft(fileId, QStringLiteral("safe-1")).has_value();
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
    void signIn()
    {
        app.session.isAuthenticated = true;
        app.session.currSafeId = QStringLiteral("safe-1");
    }
    // Opens a view tab of the note in the pane (the way the open path leaves a loaded tab).
    void openViewTab(const NoteData& d, PaneId pane = PaneId::left)
    {
        DetailTabList tabs = vm->lists().tabs(pane);
        tabs << DetailTabType::note(d);
        vm->lists().setTabs(pane, tabs);
        vm->lists().setSelectedTabId(pane, tabs.last().id());
    }
    void openTab(const DetailTabType& t, PaneId pane = PaneId::left, bool select = true)
    {
        DetailTabList tabs = vm->lists().tabs(pane);
        tabs << t;
        vm->lists().setTabs(pane, tabs);
        if (select) vm->lists().setSelectedTabId(pane, t.id());
    }
    int count(const QStringList& list, const QString& text) const { return int(list.count(text)); }
    QString logText() const { return logs.lines().join('\n'); }

    QTemporaryDir dir;
    std::unique_ptr<UnlockMgr> unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<TagsMgr> tags;
    std::unique_ptr<NotesVM> vm;
    int tabPosts = 0;
};

}  // namespace notestest
