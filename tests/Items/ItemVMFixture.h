#pragma once

// An item view model (notes or passwords) against the stand-in server and its Safe: the client's
// real device keys, server client, push channel, unlock key, sealed local cache and drafts, on the
// virtual clock. The notes and passwords fixtures derive from it with their view model.

#include "RecordsPeerFixture.h"

#include "Items/ItemVMCore.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tabs/TabNotifications.h"
#include "Tags/TagsMgr.h"

#include <QTemporaryDir>
#include <QThreadPool>

namespace itemvmtest {

using namespace recordstest;

template <class Item>
QStringList idsOf(const QList<Item>& items)
{
    QStringList out;
    for (const Item& i : items) out << i.id;
    return out;
}

inline QStringList tabIds(const DetailTabList& tabs)
{
    QStringList out;
    for (const DetailTabType& t : tabs) out << t.id();
    return out;
}

template <class VM>
class ItemVMFixture : public RecordsPeerFixture {
protected:
    using Data = typename VM::Data;
    using LoadResult = typename VM::LoadResult;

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
        // Whatever is still in flight ends before the managers it uses go away: the fetches are
        // cancelled, and every request the test left (a tab's load, a screen's) has ended.
        if (vm) vm->cancelAllFetchTasks();
        EXPECT_TRUE(requestsSettled()) << "a request of the test never ended";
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
        vm = std::make_unique<VM>(ItemVMDeps{api.get(), ws.get(), unlock.get(), cache.get(), drafts.get(), tags.get()});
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
    // The last request of the action the stand-in received, or an empty object.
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
        ASSERT_EQ(drive(unlock->waitForUnlock(), 0), std::optional<bool>(true)) << logs.lines().join('\n').toStdString();
    }

    LoadResult load(bool silent = true)
    {
        api->setCachedFullList(std::nullopt);
        const auto r = drive(vm->loadList(silent), 0);
        EXPECT_TRUE(r.has_value()) << "the load did not end";
        return r.value_or(LoadResult{});
    }
    // Puts the specs on the server and loads them.
    void serve(const QJsonArray& specs)
    {
        put(specs);
        const auto [loaded, fullIds] = load();
        ASSERT_TRUE(loaded) << logs.lines().join('\n').toStdString();
    }
    std::optional<Data> open(const QString& id) { return drive(vm->loadData(id), 2'000).value_or(std::nullopt); }
    // An item that must open (the test goes on with an empty one otherwise).
    Data must(const QString& id)
    {
        const std::optional<Data> d = open(id);
        EXPECT_TRUE(d) << id.toStdString() << " did not open: " << logs.lines().join('\n').toStdString();
        return d.value_or(Data{});
    }
    // Another device moved the item to the trash: the server pushes the list's difference.
    void trashedElsewhere(const QString& id)
    {
        WsMgr::FileListDiff diff;
        diff.listVer = QStringLiteral("7");
        diff.trashed = QStringList{id};
        vm->applyListDiff(diff);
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

    QTemporaryDir dir;
    std::unique_ptr<UnlockMgr> unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<TagsMgr> tags;
    std::unique_ptr<VM> vm;
    int tabPosts = 0;
};

}  // namespace itemvmtest
