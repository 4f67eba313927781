/*
 * Drives AppState through restore, logout, lock, wipe, renames and share lists, then checks what
 * is left in each place that holds state. Secrets, user defaults and files are separate stores,
 * each probed by its own helper. A case first puts keys in place with pairKeys or makeMgr, since
 * AppState works on the shared CryptoMgr, and only then calls AppState. Server pushes and API
 * answers are played as NotificationHub posts after init(), and their effects are asserted right
 * after the post.
 */
#include "App/AppState.h"

#include "AppTestSupport.h"
#include "Net/API.h"
#include "Platform/MsgBannerCenter.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace apptest;

namespace {

class AppStateTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        SessionFiles::setSupportDir(dataDir.path());
    }
    void TearDown() override
    {
        // The folder goes with the fixture, so the process-wide path must not keep pointing at it
        // once the case is over.
        SessionFiles::setSupportDir({});
        ShellTest::TearDown();
    }
    // Pairs the device keys as a finished pairing would.
    void pairKeys(bool appData = true)
    {
        // makeMgr destroys the manager of an earlier call, so references to that one end here. The
        // pairing uses app id 7 and Safe id 55, which the draft keys below and the assertions
        // depend on.
        CryptoMgr& m = makeMgr();
        ASSERT_TRUE(m.commitPairing(QStringLiteral("7"), QStringLiteral("55"), QStringLiteral("Ada"),
                                    QStringLiteral("Desk"), QByteArray(32, 'p'), QByteArray(32, 'k')));
        // The entry is removed straight from storage, so the manager made above does not notice. A
        // caller has to run makeMgr() again to load the pairing without it.
        if (!appData) {
            ASSERT_TRUE(storage.commit({}, {QStringLiteral("mv.app_data_enabled")}).ok());
        }
    }
    void touch(const QString& name)
    {
        QFile f(dataDir.path() + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("sealed");
    }
    bool exists(const QString& name) const { return QFile::exists(dataDir.path() + QLatin1Char('/') + name); }
    // Leaves the per-Safe state that logout, the lock and the wipe deal with.
    void leaveSessionState()
    {
        // Draft and cell keys carry a Safe id: 55 is the paired Safe and 66 a stranger, so a test
        // can tell a purge of one Safe from a purge of all. TabState carries no id.
        UserDefaults& d = UserDefaults::shared();
        d.set(QStringLiteral("TabState"), QStringLiteral("{}"));
        d.set(QStringLiteral("draft_note_55_tab1"), QStringLiteral("stub"));
        d.set(QStringLiteral("draft_edit_pswd_55_9"), QStringLiteral("stub"));
        d.set(QStringLiteral("draft_note_66_tab2"), QStringLiteral("other Safe"));
        d.set(QStringLiteral("sheetCellPos_55_103"), QStringLiteral("A1"));
        d.set(QStringLiteral("sheetCellPos_66_103"), QStringLiteral("B2"));
        touch(SessionFiles::decCacheFile);
        touch(SessionFiles::draftCacheFile);
    }
    bool hasDefault(const char* key) const { return UserDefaults::shared().contains(QString::fromLatin1(key)); }

    QTemporaryDir dataDir;
};

TEST_F(AppStateTest, RestoresOnlyUsableIdentities)
{
    // A temporary identity of an unfinished pairing: no session, no banner, no channel.
    {
        CryptoMgr& m = makeMgr();
        m.setTmpConnId(QStringLiteral("4821"));
        AppState s;
        s.restoreSession();
        EXPECT_FALSE(s.isAuthenticated());
        EXPECT_TRUE(banners.danger.isEmpty() && banners.info.isEmpty());
        EXPECT_EQ(net.connects, 0);
    }
    // Storage not usable: logged out, flagged, one danger banner.
    {
        // Declared before the AppState so that it outlives it. Its constructor installs a shared
        // CryptoMgr whose store answers reads with notAvailable, and its destructor leaves no
        // shared manager behind.
        UnusableStorage unusable;
        AppState s;
        s.restoreSession();
        EXPECT_FALSE(s.isAuthenticated());
        EXPECT_TRUE(s.secureStorageUnavailable());
        // Comparing the whole list also proves that the banner came exactly once.
        EXPECT_EQ(banners.danger, QStringList{AppState::storageNotReadyMessage});
    }
}

TEST_F(AppStateTest, RestoresAnAccessPointPairing)
{
    pairKeys();
    ASSERT_TRUE(storage.commit({}, {QStringLiteral("mv.nickname"), QStringLiteral("mv.app_name")}).ok());
    makeMgr();  // reload: no nickname, no name stored
    AppState s;
    // The session id is taken before and after, because becoming authenticated has to produce a
    // new one, while a repeated write of the same state must not.
    const QUuid before = s.sessionId();
    s.restoreSession();
    EXPECT_TRUE(s.isAuthenticated());
    EXPECT_NE(s.sessionId(), before);
    EXPECT_EQ(s.currAppId(), QStringLiteral("7"));
    EXPECT_EQ(s.currSafeId(), QStringLiteral("55"));
    // The two missing values are treated differently: the nickname gets a fallback text, the app
    // name stays empty.
    EXPECT_EQ(s.nickname(), QStringLiteral("Unknown"));
    EXPECT_EQ(s.appName(), std::nullopt);
    EXPECT_EQ(net.connects, 1);

    // Writing the value it already has keeps the session id.
    const QUuid during = s.sessionId();
    s.setAuthenticated(true);
    EXPECT_EQ(s.sessionId(), during);
}

TEST_F(AppStateTest, PairingWithoutAppDataAsksForRepairingAndKeepsKeysAndDrafts)
{
    pairKeys(false);
    // Reloads the edited storage and keeps a copy of the public key, to compare once
    // restoreSession has thrown the pairing out.
    const QByteArray encPk = makeMgr().encPk();
    leaveSessionState();
    AppState s;
    s.restoreSession();
    EXPECT_FALSE(s.isAuthenticated());
    EXPECT_EQ(banners.info, QStringList{QStringLiteral("Update requires re-pairing. Please scan QR code again.")});
    EXPECT_EQ(net.connects, 0);
    EXPECT_EQ(CryptoMgr::shared().encPk(), encPk);  // key mode 0
    EXPECT_TRUE(hasDefault("draft_note_55_tab1"));   // no purge
    // The pairing entries are gone although the key pair and the drafts stayed, so the user can
    // pair again without losing unsent text.
    EXPECT_FALSE(storedEntries().count(QStringLiteral("mv.safe_id")));
}

TEST_F(AppStateTest, LogoutEmptiesEveryStoreInOrderAndTellsObservers)
{
    pairKeys();
    leaveSessionState();
    AppState s;
    s.restoreSession();
    QStringList seen;
    SessionStores& st = SessionStores::shared();
    const SessionStores defaults = SessionStores::defaults();
    // These stubs replace the process-wide hooks and capture locals of this test. TearDown puts
    // the defaults back, so they are not called after the locals are gone.
    st.discardPendingDrafts = [&] { seen << "drafts settled"; };
    st.clearDecCache = [&] { seen << "key cache"; };
    st.clearUnlockKey = [&] { seen << "unlock key"; };
    int logoutPosts = 0;
    NotificationHub::shared().observe(AppState::userDidLogout, &s, [&](const Notification&) {
        ++logoutPosts;
        // Observers see an already cleared system.
        EXPECT_FALSE(s.isAuthenticated());
        EXPECT_FALSE(exists(SessionFiles::decCacheFile));
    });
    const QByteArray keyBefore = CryptoMgr::shared().encPk();

    // The first argument is the key mode, the second asks for the purge of the current Safe's
    // drafts.
    EXPECT_TRUE(s.logout(1, true));
    // Comparing lists pins both the order of the three hooks and that each ran once.
    EXPECT_EQ(seen, (QStringList{"drafts settled", "key cache", "unlock key"}));
    EXPECT_EQ(logoutPosts, 1);
    EXPECT_FALSE(s.isAuthenticated());
    EXPECT_EQ(s.currSafeId(), std::nullopt);
    EXPECT_EQ(s.nickname(), std::nullopt);
    EXPECT_EQ(s.appName(), QStringLiteral("Desk"));  // kept for the settings screen
    EXPECT_NE(CryptoMgr::shared().encPk(), keyBefore);  // key mode 1 rotates
    for (const char* gone : {"mv.safe_id", "mv.app_id", "mv.account_key", "mv.safe_enc_pk", "mv.app_data_enabled"})
        EXPECT_FALSE(storedEntries().count(QString::fromLatin1(gone))) << gone;
    EXPECT_FALSE(hasDefault("TabState"));
    // The purge goes by the Safe id inside the key: with Safe 55 paired, draft_note_55_tab1 and
    // sheetCellPos_55_103 go, while the same kinds of key with 66 stay.
    EXPECT_FALSE(hasDefault("draft_note_55_tab1"));
    EXPECT_FALSE(hasDefault("draft_edit_pswd_55_9"));
    EXPECT_FALSE(hasDefault("sheetCellPos_55_103"));
    EXPECT_TRUE(hasDefault("draft_note_66_tab2"));  // another Safe's drafts stay
    EXPECT_TRUE(hasDefault("sheetCellPos_66_103"));
    // The clearDecCache hook is only a stub here, so the missing file is not that hook's work.
    EXPECT_FALSE(exists(SessionFiles::decCacheFile));
    EXPECT_EQ(net.listResets, 1);
    EXPECT_GE(net.disconnects, 1);
    // Without a pairing the manager falls back to a temporary identity, ready for the next one.
    EXPECT_EQ(CryptoMgr::shared().idType(), QStringLiteral("tmp"));
}

TEST_F(AppStateTest, LogoutWithPurgeButNoSafeDeletesNoDrafts)
{
    makeMgr();
    leaveSessionState();
    AppState s;
    // Nothing is paired, so there is no Safe id to match draft keys against and the purge leaves
    // those of Safe 55 alone. TabState is not tied to a Safe and goes anyway.
    EXPECT_TRUE(s.logout(0, true));
    EXPECT_TRUE(hasDefault("draft_note_55_tab1"));
    EXPECT_TRUE(hasDefault("sheetCellPos_55_103"));
    EXPECT_FALSE(hasDefault("TabState"));
}

TEST_F(AppStateTest, FailedPairingClearLocksAndReports)
{
    pairKeys();
    AppState s;
    s.restoreSession();
    // The failures are armed only now, so that pairing and restore still succeed. Both update and
    // add fail, which blocks a write whether or not the entry already exists.
    store.failOn(MemorySecretStore::Op::update, SecretStatus::failed);
    store.failOn(MemorySecretStore::Op::add, SecretStatus::failed);
    // A false result does not mean the user is still signed in: the session ends even when the
    // stored pairing could not be cleared, and the storage is flagged as unavailable.
    EXPECT_FALSE(s.logout(0, true));
    EXPECT_FALSE(s.isAuthenticated());
    EXPECT_TRUE(s.secureStorageUnavailable());
    EXPECT_TRUE(banners.danger.contains(AppState::storageNotReadyMessage));
}

TEST_F(AppStateTest, LockKeepsDraftsAndTabsWipeRemovesThemForEverySafe)
{
    pairKeys();
    leaveSessionState();
    AppState s;
    s.init();
    s.setShowPairingView(true);

    // Plays a failure of the key storage. It locks the session without any call to logout.
    NotificationHub::shared().post(CryptoMgr::failedNotification);
    EXPECT_FALSE(s.isAuthenticated());
    EXPECT_TRUE(s.secureStorageUnavailable());
    EXPECT_FALSE(s.showPairingView());
    // Unlike logout, which keeps the name for the settings screen, the lock drops it.
    EXPECT_EQ(s.appName(), std::nullopt);
    EXPECT_TRUE(hasDefault("TabState"));
    EXPECT_TRUE(hasDefault("draft_note_55_tab1"));
    EXPECT_TRUE(exists(SessionFiles::draftCacheFile));
    // The lock removes this file but leaves the draft file, the tabs and the draft entries, so
    // work in progress survives until the user decides to wipe.
    EXPECT_FALSE(exists(SessionFiles::decCacheFile));

    // The wipe does not select by Safe id, so the entries of 55 and 66 both go. It also clears the
    // unavailable flag and opens the pairing view that the lock had closed.
    EXPECT_TRUE(s.deleteLocalDataAndRepair());
    EXPECT_FALSE(s.secureStorageUnavailable());
    EXPECT_TRUE(s.showPairingView());
    EXPECT_FALSE(hasDefault("TabState"));
    EXPECT_FALSE(hasDefault("draft_note_55_tab1"));
    EXPECT_FALSE(hasDefault("draft_note_66_tab2"));
    EXPECT_FALSE(exists(SessionFiles::draftCacheFile));
    EXPECT_TRUE(CryptoMgr::shared().isPersistentStorageReady());
    EXPECT_EQ(storedEntries().count(QStringLiteral("mv.safe_id")), 0u);
}

TEST_F(AppStateTest, WipeThatCannotResetTouchesNothing)
{
    makeMgr();
    leaveSessionState();
    // Both ways of deleting fail, so the secret store cannot be emptied by either.
    store.failOn(MemorySecretStore::Op::removeAll, SecretStatus::failed);
    store.failOn(MemorySecretStore::Op::remove, SecretStatus::failed);
    AppState s;
    EXPECT_FALSE(s.deleteLocalDataAndRepair());
    EXPECT_TRUE(s.secureStorageUnavailable());
    // Local data must outlive a failed reset, otherwise the user would lose tabs and drafts and
    // still have unusable keys.
    EXPECT_TRUE(hasDefault("TabState"));
    EXPECT_TRUE(banners.danger.contains(AppState::storageNotReadyMessage));
}

TEST_F(AppStateTest, AppearanceAndCacheEpochAtStart)
{
    makeMgr();
    QList<AppearanceMode> applied;
    // The applier is static and captures a local list, so it has to be removed before this test
    // returns.
    AppState::setAppearanceApplier([&](AppearanceMode m) { applied << m; });
    struct Case {
        const char* stored;
        AppearanceMode want;
        // Only picks the expected number of applier calls: 2 for the recognised value, 1 for the
        // two that fall back to system.
        bool rewritten;
    };
    // Matching is case-sensitive: "dark" is recognised, while "Dark" is treated like the unknown
    // "sepia".
    for (const Case& c : {Case{"dark", AppearanceMode::dark, true}, Case{"Dark", AppearanceMode::system, false},
                          Case{"sepia", AppearanceMode::system, false}}) {
        UserDefaults::shared().set(AppState::appearanceModeKey, QString::fromLatin1(c.stored));
        applied.clear();
        AppState s;
        s.init();
        EXPECT_EQ(s.appearanceMode(), c.want) << c.stored;
        // The stored text stays as it was, even when it is not recognised.
        EXPECT_EQ(UserDefaults::shared().string(AppState::appearanceModeKey), QString::fromLatin1(c.stored));
        EXPECT_EQ(applied.size(), c.rewritten ? 2 : 1) << c.stored;
    }
    AppState::setAppearanceApplier({});

    // The epoch as an integer of 2 leaves the cache; the same number as text clears it.
    touch(SessionFiles::decCacheFile);
    UserDefaults::shared().set(AppState::decCacheTrustEpochKey, 2);
    // A fresh AppState without init() runs the migration alone. The file must survive this first
    // call, or the second one would have nothing to clear.
    AppState().migrateDecCacheTrustEpoch();
    EXPECT_TRUE(exists(SessionFiles::decCacheFile));
    UserDefaults::shared().set(AppState::decCacheTrustEpochKey, QStringLiteral("2"));
    AppState().migrateDecCacheTrustEpoch();
    EXPECT_FALSE(exists(SessionFiles::decCacheFile));
    // After clearing, the epoch reads as the integer 2.
    EXPECT_EQ(UserDefaults::shared().integer(AppState::decCacheTrustEpochKey), 2);
}

TEST_F(AppStateTest, ForegroundReconnectsOnlyASessionWhoseChannelIsDown)
{
    pairKeys();
    AppState s;
    s.reconnectOnForeground();
    EXPECT_EQ(net.foregroundReconnects, 0);  // signed out
    s.restoreSession();
    // A channel still connecting counts as down, so the count goes from 0 to 1. Once connected,
    // the next call leaves it at 1.
    net.setState(WsState::connecting);
    s.reconnectOnForeground();
    EXPECT_EQ(net.foregroundReconnects, 1);
    net.setState(WsState::connected);
    s.reconnectOnForeground();
    EXPECT_EQ(net.foregroundReconnects, 1);
}

TEST_F(AppStateTest, PushesRenameAndRemoveThisAccessPoint)
{
    pairKeys();
    AppState s;
    // Restores the session as well as listening for pushes, which is why the name is already there
    // without restoreSession().
    s.init();
    // An int would convert to the text "42", so an unchanged name shows that the payload's type is
    // checked rather than converted.
    NotificationHub::shared().post(QStringLiteral("WsMgr.appUpdated"), 42);  // not a name: ignored
    EXPECT_EQ(s.appName(), QStringLiteral("Desk"));
    NotificationHub::shared().post(QStringLiteral("WsMgr.appUpdated"), QStringLiteral("Studio"));
    EXPECT_EQ(s.appName(), QStringLiteral("Studio"));
    // The new name has to reach the keychain too, or the next start would bring the old one back.
    EXPECT_EQ(Keychain::shared().getString(QStringLiteral("mv.app_name")), QStringLiteral("Studio"));
    EXPECT_EQ(banners.info, QStringList{QStringLiteral("Device name updated to: Studio")});

    NotificationHub::shared().post(QStringLiteral("WsMgr.appDeleted"));
    EXPECT_FALSE(s.isAuthenticated());
    EXPECT_EQ(banners.warning, QStringList{QStringLiteral("Device disconnected by Safe. Please re-pair.")});
    // Every banner went to this case's recorder: none waits in the window's queue for the next.
    mvtest::processEvents();
    EXPECT_TRUE(MsgBannerCenter::shared().messages().isEmpty());
}

TEST_F(AppStateTest, PendingSharesFollowTheListAndAnswers)
{
    makeMgr();
    AppState s;
    s.init();
    const auto share = [](const char* id) {
        PlainMap m;
        m[QStringLiteral("share_id")] = PlainValue(QString::fromLatin1(id));
        m[QStringLiteral("file_id")] = PlainValue(QStringLiteral("9"));
        m[QStringLiteral("owner_safe_id")] = PlainValue(QStringLiteral("66"));
        return m;
    };
    PlainMap broken;
    // Has no file_id and no owner_safe_id, so it cannot become a pending share.
    broken[QStringLiteral("share_id")] = PlainValue(QStringLiteral("x"));
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"),
                                   QVariant::fromValue(PlainRows{share("a"), broken, share("b"), share("a")}));
    // Of the four rows the broken one is dropped and the repeated id is kept, leaving a, b, a.
    ASSERT_EQ(s.pendingShares().size(), 3);
    EXPECT_EQ(s.pendingShares()[1].shareId, QStringLiteral("b"));

    // The push lists ids to take out. An unknown id changes nothing, and "b" brings the count from
    // 3 to 2.
    NotificationHub::shared().post(QStringLiteral("WsMgr.sharePendingUpdated"), QStringList{QStringLiteral("zz")});
    EXPECT_EQ(s.pendingShares().size(), 3);
    NotificationHub::shared().post(QStringLiteral("WsMgr.sharePendingUpdated"), QStringList{QStringLiteral("b")});
    EXPECT_EQ(s.pendingShares().size(), 2);

    int received = 0;
    NotificationHub::shared().observe(QStringLiteral("WsMgr.shareReceived"), &s, [&](const Notification&) { ++received; });
    // The scripted server answers without suspending, so the coroutine has run to its end when the
    // call returns and the results can be checked at once.
    auto t = s.acceptShare(QStringLiteral("a"));
    Q_UNUSED(t);
    EXPECT_TRUE(s.pendingShares().isEmpty());  // both entries of the id
    EXPECT_EQ(received, 1);
    EXPECT_EQ(net.cacheDrops, 1);

    // A new list replaces the pending shares rather than adding to them.
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"), QVariant::fromValue(PlainRows{share("c")}));
    net.serverAccepts = false;
    auto r = s.rejectShare(QStringLiteral("c"));
    Q_UNUSED(r);
    // A refused rejection keeps the share, so the user can answer it again.
    EXPECT_EQ(s.pendingShares().size(), 1);
    EXPECT_EQ(banners.danger, QStringList{QStringLiteral("Failed to reject share")});

    // A list answered before those words (it left the server before the share was withdrawn, or
    // before it was accepted) brings none of them back.
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"),
                                   QVariant::fromValue(PlainRows{share("a"), share("b"), share("c"), share("d")}));
    // Of a, b, c and d, the accepted a and the withdrawn b are held back. The rejection of c
    // failed, so c still counts as pending, and d is new.
    ASSERT_EQ(s.pendingShares().size(), 2);
    EXPECT_EQ(s.pendingShares()[0].shareId, QStringLiteral("c"));
    EXPECT_EQ(s.pendingShares()[1].shareId, QStringLiteral("d"));

    // A payload of the wrong type counts as an empty list here, whereas a device name of the wrong
    // type is ignored.
    NotificationHub::shared().post(QStringLiteral("API.pendingSharesUpdated"), QStringLiteral("not a list"));
    EXPECT_TRUE(s.pendingShares().isEmpty());
}

TEST_F(AppStateTest, RenameStoresOnlyWhatTheServerAccepted)
{
    pairKeys();
    AppState s;
    s.restoreSession();
    net.serverAccepts = false;
    // Starts empty, so a result of false can be told from a coroutine that never finished.
    std::optional<bool> out;
    // A capturing temporary closure works here because the answer comes without delay: the
    // coroutine ends before the closure does.
    auto t1 = [&]() -> QCoro::Task<void> { out = co_await s.updateDeviceName(QString::fromUtf8("Refused")); }();
    Q_UNUSED(t1);
    EXPECT_EQ(out, false);
    EXPECT_EQ(s.appName(), QStringLiteral("Desk"));
    net.serverAccepts = true;
    auto t2 = [&]() -> QCoro::Task<void> { out = co_await s.updateDeviceName(QString::fromUtf8("Laptop")); }();
    Q_UNUSED(t2);
    EXPECT_EQ(out, true);
    EXPECT_EQ(s.appName(), QStringLiteral("Laptop"));
    // The refusal is reported through the return value alone, without a danger banner.
    EXPECT_TRUE(banners.danger.isEmpty());
}

TEST_F(AppStateTest, ARenameAnsweredAfterASignOutStoresNothing)
{
    pairKeys();
    AppState s;
    s.restoreSession();
    // The answer waits on the virtual clock, so it cannot arrive before the advance by the same
    // 1000 ms below, which leaves room to sign out in between.
    net.appUpdateDelayMs = 1000;
    // Signed out while the name travels; then signed out and paired again while another travels.
    for (bool pairAgain : {false, true}) {
        std::optional<bool> out;
        // Arguments, not captures: the closure is a temporary, gone while the coroutine waits.
        auto t = [](std::optional<bool>& o, AppState& st) -> QCoro::Task<void> {
            o = co_await st.updateDeviceName(QStringLiteral("Late"));
        }(out, s);
        ASSERT_TRUE(s.logout(0, true));
        if (pairAgain) {
            pairKeys();
            s.restoreSession();
            // Signed in again before the clock moves: being authenticated is not enough to accept
            // a name sent under an earlier session.
            ASSERT_TRUE(s.isAuthenticated());
        }
        clock.clock().advance(1000);
        // The scripted server does accept the name, so false means that the answer was dropped for
        // its session, not refused.
        EXPECT_EQ(out, false) << pairAgain;
        EXPECT_NE(s.appName(), QStringLiteral("Late")) << pairAgain;
        EXPECT_NE(Keychain::shared().getString(QStringLiteral("mv.app_name")), QStringLiteral("Late")) << pairAgain;
        if (!pairAgain) {
            // Checked only without a new pairing, because pairing again stores its own name under
            // this key.
            EXPECT_FALSE(storedEntries().contains(QStringLiteral("mv.app_name")));
        }
        EXPECT_TRUE(banners.danger.isEmpty()) << pairAgain;
    }
}

}  // namespace
