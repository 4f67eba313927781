#pragma once

// The passwords view model against the stand-in server and its Safe: the client's real device
// keys, server client, push channel, unlock key, sealed local cache and drafts, on the virtual
// clock. The tag list (not built yet) is a small stand-in that records what it is handed.

#include "RecordsPeerFixture.h"

#include "Passwords/PswdsVM.h"
#include "Records/DecCache.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Tags/TagsMgr.h"
#include "Tabs/TabNotifications.h"

#include <QTemporaryDir>

namespace pswdstest {

using namespace recordstest;

// A password record as the Safe writes it.
inline QJsonObject pswdSpec(const QString& id, const QString& title, const QString& url = {},
                            const QString& username = QStringLiteral("olive"), const QString& password = QStringLiteral("s3cret"),
                            const QString& note = {})
{
    QJsonObject s{{"id", id}, {"form", "ak"}, {"title", title}, {"type", "password"}, {"tags", QJsonArray{}},
                  {"body", QJsonObject{{"username", username}, {"password", password}, {"note", note}}}};
    if (!url.isNull()) s.insert("url", url);
    return s;
}

// A listed password row as the server client hands it over after light decryption.
inline PlainMap listedRow(const QString& id, const QString& title, const QString& url = {}, double tsM = 1'000,
                          qint64 ver = 1, const QStringList& tags = {})
{
    PlainMap meta{{QStringLiteral("title"), title}};
    if (!url.isEmpty()) meta[QStringLiteral("url")] = url;
    PlainArray t;
    for (const QString& tag : tags) t.emplace_back(tag);
    meta[QStringLiteral("tags")] = t;
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), QStringLiteral("password")},
            {QStringLiteral("status"), QStringLiteral("active")},
            {QStringLiteral("ver"), ver},
            {QStringLiteral("ts_a"), tsM},
            {QStringLiteral("ts_m"), tsM},
            {QStringLiteral("data_plain"), *Tervin::pack(meta)},
            {QStringLiteral("_md_trust"), QStringLiteral("verified")}};
}

inline QStringList idsOf(const QList<PswdItem>& items)
{
    QStringList out;
    for (const PswdItem& p : items) out << p.id;
    return out;
}

inline QStringList tabIds(const DetailTabList& tabs)
{
    QStringList out;
    for (const DetailTabType& t : tabs) out << t.id();
    return out;
}

class PswdsFixture : public RecordsPeerFixture {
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
        tags.reset();
        drafts.reset();
        cache.reset();
        unlock.reset();
        RecordsPeerFixture::TearDown();
    }
    void makeVM()
    {
        vm.reset();
        vm = std::make_unique<PswdsVM>(PswdsVMDeps{api.get(), ws.get(), unlock.get(), cache.get(), drafts.get(), tags.get()});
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

    // The unlock key recovered or created through the Safe's AppData record.
    void unlockForReal()
    {
        safeMode("reply");
        unlock->startEnsure(QStringLiteral("safe-1"));
        ASSERT_EQ(drive(unlock->waitForUnlock(), 0), std::optional<bool>(true)) << logs.lines().join('\n').toStdString();
    }

    PswdsVM::LoadResult load(bool silent = true)
    {
        api->setCachedFullList(std::nullopt);
        const auto r = drive(vm->loadPswds(silent), 0);
        EXPECT_TRUE(r.has_value()) << "the load did not end";
        return r.value_or(PswdsVM::LoadResult{});
    }
    // Puts the specs on the server and loads them.
    void serve(const QJsonArray& specs)
    {
        put(specs);
        const PswdsVM::LoadResult r = load();
        ASSERT_TRUE(r.loaded) << logs.lines().join('\n').toStdString();
    }
    std::optional<PswdData> open(const QString& id)
    {
        return drive(vm->loadPswdData(id), 2'000).value_or(std::nullopt);
    }
    // A password that must open (the test goes on with an empty one otherwise).
    PswdData must(const QString& id)
    {
        const std::optional<PswdData> d = open(id);
        EXPECT_TRUE(d) << id.toStdString() << " did not open: " << logs.lines().join('\n').toStdString();
        return d.value_or(PswdData{});
    }
    // A password opened in its tab and loaded.
    PswdData openInTab(const QString& id)
    {
        vm->openPswd(id, false);
        driveUntil([&] { return !vm->hasPendingFetchTask(id); }, 2'000);
        const std::optional<PswdData> d = vm->tabData(id);
        EXPECT_TRUE(d) << "no detail tab for " << id.toStdString();
        return d.value_or(PswdData{});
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
    int bannerCount(const QStringList& list, const QString& text) const { return int(list.count(text)); }

    QTemporaryDir dir;
    std::unique_ptr<UnlockMgr> unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<TagsMgr> tags;
    std::unique_ptr<PswdsVM> vm;
    int tabPosts = 0;
};

}  // namespace pswdstest
