/*
 * Checks the guards from makeSessionGuard, which remember the state at their creation and answer
 * whether it still holds. Each test takes a guard, changes the session, the device keys or the
 * server choice through the fixture, and asks the guard again. The last test turns to the stored
 * server choice and the generation counter of the file list state.
 */
#include "NetFixture.h"

using namespace nettest;

namespace {

class SessionGuardTest : public NetFixture {};

TEST_F(SessionGuardTest, FailsOnEveryChangeOfSessionDeviceOrServer)
{
    struct Case {
        const char* what;
        std::function<void(SessionGuardTest&)> change;
    };
    const QList<Case> cases = {
        {"logout", [](SessionGuardTest& t) { t.app.logoutNow(); }},
        {"new session id", [](SessionGuardTest& t) { t.app.fields.sessionId = QUuid::createUuid(); }},
        {"app id", [](SessionGuardTest& t) { t.app.fields.currAppId = "other"; }},
        {"safe id", [](SessionGuardTest& t) { t.app.fields.currSafeId.reset(); }},
        {"authenticated", [](SessionGuardTest& t) { t.app.fields.isAuthenticated = false; }},
        {"identity type", [](SessionGuardTest& t) { t.keys.m_idType = "safe"; }},
        {"numeric id gone", [](SessionGuardTest& t) { t.keys.m_numericId.reset(); }},
        {"numeric id changed", [](SessionGuardTest& t) { t.keys.m_numericId = "8"; }},
        {"key rotation", [](SessionGuardTest& t) { t.keys.rotate(); }},
        {"server switch", [](SessionGuardTest& t) { t.api->setUseDevServer(true); }},
    };
    // Each change stays in the fixture, so the whole state is set up afresh before the next guard
    // is made. Setting it afterwards would itself count as a change.
    for (const auto& c : cases) {
        keys.m_idType = "app";
        keys.m_numericId = "7";
        app.fields = {QUuid::createUuid(), QString("7"), QString("S1"), true};
        api->setUseDevServer(false);
        const auto guard = api->makeSessionGuard();
        // Proves that the guard held before the change, so the failure below is due to that change
        // alone.
        ASSERT_TRUE(guard()) << c.what;
        c.change(*this);
        EXPECT_FALSE(guard()) << c.what;
    }
}

TEST_F(SessionGuardTest, LoggedOutGuardHoldsUntilLoginAndToleratesALaterNumericId)
{
    // Made without a login or a numeric id. Gaining an id later is tolerated, whereas the test
    // above shows that changing or losing a known id is not.
    const auto guard = api->makeSessionGuard();
    EXPECT_TRUE(guard());
    keys.setTmpConnId("1001");  // a handshake gives an id; type and keys unchanged
    EXPECT_TRUE(guard());
    app.fields.isAuthenticated = true;
    EXPECT_FALSE(guard());
}

TEST_F(SessionGuardTest, CancellationCallerChecksAndLifetime)
{
    CancelToken cancel;
    bool mine = true;
    // The caller's check is asked again at every call and not remembered: setting mine back to
    // true lets the guard hold again, until the token is cancelled.
    auto guard = api->makeSessionGuard([&] { return mine; }, cancel);
    EXPECT_TRUE(guard());
    mine = false;
    EXPECT_FALSE(guard());
    mine = true;
    cancel.cancel();
    EXPECT_FALSE(guard());

    // Nested guards fail with the outer one; a guard never keeps the client alive.
    auto outer = api->makeSessionGuard();
    // The outer guard is passed as the caller's check of the inner one.
    auto inner = api->makeSessionGuard(outer);
    EXPECT_TRUE(inner());
    app.fields.sessionId = QUuid::createUuid();
    EXPECT_FALSE(inner());
    auto orphan = api->makeSessionGuard();
    api.reset();
    // Called after the client is gone, the guard has to answer false without touching it.
    EXPECT_FALSE(orphan());
}

TEST_F(SessionGuardTest, ServerChoiceIsPersistedAndLoggedOnEveryAssignment)
{
    // First run: production, the key written, one line.
    EXPECT_FALSE(api->useDevServer());
    EXPECT_EQ(defaults.defaults().object("useDevServer").toBool(), false);
    logs.clear();
    api->setUseDevServer(false);
    EXPECT_EQ(lines("[API] 已切換伺服器：PROD"), 1);
    api->setUseDevServer(true);
    EXPECT_EQ(lines("[API] 已切換伺服器：DEV"), 1);
    API second;  // a later start reads the stored choice
    EXPECT_TRUE(second.useDevServer());

    const qint64 gen = api->fileListStateGen();
    api->resetFileListState();
    api->resetFileListState();
    // Every reset counts, even when there is no cached list to drop, so a holder of the old number
    // can tell that its data is outdated.
    EXPECT_EQ(api->fileListStateGen(), gen + 2);
    EXPECT_FALSE(api->currListVer());
    EXPECT_FALSE(api->cachedFullList());
    EXPECT_EQ(API::appVersion(), "1.0.0");
}

}  // namespace
