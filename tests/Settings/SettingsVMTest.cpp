// The settings screen's state and actions, headless, against the real update manager, ticket
// model and debug-report client (the latter talking to the support stand-in).

#include "Net/API.h"
#include "Packages/Tamsel/LocalUpdater.h"
#include "Platform/KeyMap.h"
#include "Records/DecCache.h"
#include "Settings/SettingsVM.h"
#include "Support/DebugReportAPI.h"
#include "Support/TixVM.h"
#include "SupportFixture.h"

#include <coroutine>

namespace {

using namespace supporttest;

// Holds a coroutine until opened: stands for the shell's name save waiting for the server.
struct Gate {
    // Room for one waiter only: a second coroutine suspending on the same gate would overwrite the
    // first handle, and the first would not be resumed.
    std::coroutine_handle<> waiting;
    bool opened = false;
    void open()
    {
        // Set before resuming, so that a coroutine which awaits the gate again while it runs
        // passes straight through.
        opened = true;
        // The handle is taken out before the call, because resume() runs the coroutine right here
        // and it may use the gate again. Opening with nobody waiting just leaves the gate open.
        if (auto h = std::exchange(waiting, {})) h.resume();
    }
    // Refers to the gate rather than copying it, so the gate must outlive the suspended coroutine.
    struct Awaiter {
        Gate& g;
        // With the gate already open the coroutine does not suspend, which lets a test open it in
        // advance and have saves run without a pause.
        bool await_ready() const { return g.opened; }
        void await_suspend(std::coroutine_handle<> h) { g.waiting = h; }
        void await_resume() const {}
    };
    Awaiter operator co_await() { return Awaiter{*this}; }
};

// Wires a SettingsVM to real collaborators, and to hooks that read and write plain members of the
// fixture. A test sets those members to steer the view model and reads them to see what it asked
// for.
class SettingsVMTest : public SupportFixture {
public:
    // Tests start signed in; those about the signed-out state clear the flag themselves.
    SettingsVMTest()
    {
        app.session.isAuthenticated = true;
        app.session.currAppId = QStringLiteral("app.7");
    }
    // Builds the view model on first use and returns the same one afterwards, so a test can still
    // change the fixture before its first call.
    SettingsVM& vm()
    {
        if (!m_vm) {
            SettingsVM::Deps deps;
            deps.updates = &updates;
            deps.tix = &tix;
            deps.reports = &reports;
            deps.hooks.appName = [this] { return appName; };
            // The name is taken by value, so it lives in the coroutine's frame and is still valid
            // after the wait at the gate.
            deps.hooks.updateDeviceName = [this](QString name) -> QCoro::Task<bool> {
                // Recorded before the wait, so a test can count requests while the save is still
                // pending.
                saves << name;
                co_await gate;
                // The stored name changes only on success, and saveResult is read after the wait,
                // so it counts as it stands when the gate opens.
                if (saveResult) appName = name;
                co_return saveResult;
            };
            deps.hooks.appearance = [this] { return appearance; };
            deps.hooks.setAppearance = [this](AppearanceChoice a) { appearance = a; };
            deps.hooks.appDataFileId = [] { return std::optional<QString>(); };
            // The length is given explicitly so that the array holds exactly these three bytes,
            // which the key test expects in Base64.
            deps.hooks.encPk = [] { return QByteArray("\x01\x02\x03", 3); };
            deps.hooks.hostName = [] { return QStringLiteral("host-1"); };
            // Copied texts and opened addresses are collected in lists, leaving the clipboard and
            // browser of the machine alone.
            deps.hooks.copyText = [this](const QString& t) { copied << t; };
            deps.hooks.openUrl = [this](const QUrl& u) { opened << u; };
            m_vm = std::make_unique<SettingsVM>(std::move(deps));
        }
        return *m_vm;
    }
    // Counts log lines equal to this text as a whole; a line that merely contains it is not
    // counted.
    int backgroundChecks() const { return int(logs.lines().count(QStringLiteral("[Tamsel] checkInBackground"))); }

    // The factory gives the manager a LocalUpdater at version 1.0.0 with a path that does not
    // exist, so update states in these tests are fed in through the user driver.
    Tamsel tamsel{[](UpdaterUserDriver& user, UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
                      return std::make_unique<LocalUpdater>(
                          LocalUpdater::Config{QStringLiteral("1.0.0"), {}, QStringLiteral("/nonexistent/x"), {}}, user,
                          delegate);
                  },
                  [] { return std::nullopt; }};
    // Keeps a pointer to tamsel, which is therefore declared first and destroyed later.
    UpdateMgr updates{&tamsel};
    TixVM tix;
    DebugReportAPI reports{peer().origin()};
    std::optional<QString> appName = QStringLiteral("Desk");
    AppearanceChoice appearance = AppearanceChoice::system;
    // Closed at the start: a name save hangs until the test calls open().
    Gate gate;
    bool saveResult = true;
    QStringList saves;
    QStringList copied;
    QList<QUrl> opened;

private:
    // Declared last, so it is destroyed first, while the objects its dependencies point to and the
    // members its hooks use still exist.
    std::unique_ptr<SettingsVM> m_vm;
};

// Checks which digit keys switch pages, by modifier and by session.
TEST_F(SettingsVMTest, CommandDigitsSelectPagesTheSessionAllows)
{
    // Asks the key map for the modifier, since Command stands for a different Qt modifier
    // depending on the platform.
    const auto cmd = KeyMap::platformModifiers(KeyMap::Command);
    struct Row {
        const char* name;
        bool signedIn;
        Qt::KeyboardModifiers mods;
        int key;
        bool consumed;
        SettingsMenu page;
    };
    // The last column is the page after the key press, and device is where a new view model
    // starts, so refused keys leave it there. Signed out, 2 and 3 are refused but 5 still works.
    // An extra Shift, Control or Option makes it a different chord, while the keypad flag is
    // ignored.
    const Row rows[] = {
        {"Command+4", true, cmd, Qt::Key_4, true, SettingsMenu::shortcuts},
        {"Command+2 signed in", true, cmd, Qt::Key_2, true, SettingsMenu::import_},
        {"Command+2 signed out", false, cmd, Qt::Key_2, false, SettingsMenu::device},
        {"Command+3 signed out", false, cmd, Qt::Key_3, false, SettingsMenu::device},
        {"Command+5 signed out", false, cmd, Qt::Key_5, true, SettingsMenu::logs},
        {"Command+Shift+4", true, cmd | KeyMap::platformModifiers(KeyMap::Shift), Qt::Key_4, false, SettingsMenu::device},
        {"Control+Command+4", true, KeyMap::platformModifiers(KeyMap::Command | KeyMap::Control), Qt::Key_4, false,
         SettingsMenu::device},
        {"Option+Command+4", true, KeyMap::platformModifiers(KeyMap::Command | KeyMap::Option), Qt::Key_4, false,
         SettingsMenu::device},
        {"Command+6", true, cmd, Qt::Key_6, false, SettingsMenu::device},
        {"keypad Command+4", true, cmd | Qt::KeypadModifier, Qt::Key_4, true, SettingsMenu::shortcuts},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        app.session.isAuthenticated = r.signedIn;
        // A new view model for each row keeps the page chosen by one row from hiding a refusal in
        // the next. Its hooks stay empty, as choosing a page does not need them.
        SettingsVM::Deps deps;
        deps.updates = &updates;
        deps.tix = &tix;
        deps.reports = &reports;
        SettingsVM fresh(std::move(deps));
        // Builds the text the key would type: Key_4 minus Key_0 is 4, which gives "4".
        const QString text = QString(QChar(u'0' + (r.key - Qt::Key_0)));
        EXPECT_EQ(fresh.handleMenuKey(r.key, r.mods, text), r.consumed);
        EXPECT_EQ(fresh.selectedMenu(), r.page);
    }
    app.session.isAuthenticated = true;
    EXPECT_TRUE(vm().handleMenuKey(Qt::Key_1, cmd, QStringLiteral("1")));
    EXPECT_EQ(vm().selectedMenu(), SettingsMenu::device);
    EXPECT_FALSE(vm().isMenuDisabled(SettingsMenu::feedback));
    // The session is looked at on each call, so signing out disables pages in a view model that
    // already exists.
    app.session.isAuthenticated = false;
    EXPECT_TRUE(vm().isMenuDisabled(SettingsMenu::import_));
    // Selecting a disabled page directly is ignored just like its key, and the current page stays.
    vm().select(SettingsMenu::feedback);
    EXPECT_EQ(vm().selectedMenu(), SettingsMenu::device);
}

TEST_F(SettingsVMTest, FiveQuickVersionClicksSwitchTheServerOnce)
{
    // A visible trace in the ticket model, whose disappearance shows that switching servers reset
    // it.
    tix.setTitle(QStringLiteral("draft"));
    // The flag lives in a shared object, so the checks are relative to its first value, and the
    // second switch at the end puts it back.
    const bool wasDev = API::shared().useDevServer();
    const qint64 gaps[] = {0, 2000, 1000, 2000, 500};  // a gap of exactly 2.0 s still counts
    for (qint64 gap : gaps) {
        // The first click has no earlier one to be measured from, so its 0 is replaced by a long
        // pause; the other four follow at 2000, 1000, 2000 and 500 ms.
        clock->advance(gap == 0 ? 5000 : gap);
        vm().handleVersionClick();
    }
    EXPECT_EQ(API::shared().useDevServer(), !wasDev);
    EXPECT_EQ(app.infoBanners, QStringList{QStringLiteral("Switched to DEV server")});
    EXPECT_EQ(tix.title(), QString()) << "the ticket model was reset";
    // The switch uses up the clicks: the count starts over, so a sixth click does not switch back.
    EXPECT_EQ(vm().verClickCount(), 0);

    // A pause of more than 2 s starts again at 1.
    for (int i = 0; i < 4; ++i) {
        clock->advance(100);
        vm().handleVersionClick();
    }
    // One millisecond over the limit. The four clicks before it are forgotten and this one counts
    // as the first.
    clock->advance(2001);
    vm().handleVersionClick();
    EXPECT_EQ(vm().verClickCount(), 1);
    EXPECT_EQ(API::shared().useDevServer(), !wasDev);
    // With the click already counted these four make five, with no time passing between them, and
    // the server switches back.
    for (int i = 0; i < 4; ++i) vm().handleVersionClick();
    EXPECT_EQ(API::shared().useDevServer(), wasDev);
    EXPECT_EQ(app.infoBanners.last(), QStringLiteral("Switched to PROD server"));
}

// Covers a double save: the button and Return may both fire before the server has answered.
TEST_F(SettingsVMTest, NameSaveSendsOneRequestPerChange)
{
    vm().beginEditName();
    EXPECT_EQ(vm().appNameText(), QStringLiteral("Desk"));
    vm().setAppNameText(QStringLiteral("  Studio  "));
    // The save runs up to the closed gate inside this call, so the second call finds it pending
    // and returns without a request. Both tasks are kept in variables until the end of the test.
    auto first = vm().saveAppName();   // the save button
    auto second = vm().saveAppName();  // Return in the field while it runs
    EXPECT_TRUE(vm().isSavingAppName());
    // The surrounding spaces were removed before sending.
    EXPECT_EQ(saves, QStringList{QStringLiteral("Studio")});
    // Resumes the hook, and the event loop then gets a turn so that the save can finish before the
    // checks.
    gate.open();
    mvtest::processEvents();
    EXPECT_FALSE(vm().isSavingAppName());
    EXPECT_FALSE(vm().editingAppName());
    EXPECT_EQ(app.successBanners, QStringList{QStringLiteral("Updated: Studio")});
    EXPECT_EQ(saves.size(), 1);
}

TEST_F(SettingsVMTest, NameSaveOfBlankOrUnchangedTextSendsNothingAndAFailureKeepsEditing)
{
    // Opened in advance, so a save sent by mistake would not hang but would show up in saves.
    gate.open();
    // The last text equals the current name once trimmed, so it counts as unchanged. In all three
    // cases the editor closes as if saved.
    for (const QString& text : {QStringLiteral("   "), QStringLiteral("Desk"), QStringLiteral(" Desk\n")}) {
        vm().beginEditName();
        vm().setAppNameText(text);
        auto t = vm().saveAppName();
        EXPECT_FALSE(vm().editingAppName());
    }
    EXPECT_TRUE(saves.isEmpty());

    // The hook now records the request but answers false. The editor stays open with the typed
    // text, so the user can try again without retyping.
    saveResult = false;
    vm().beginEditName();
    vm().setAppNameText(QStringLiteral("Other"));
    auto t = vm().saveAppName();
    mvtest::processEvents();
    EXPECT_EQ(saves, QStringList{QStringLiteral("Other")});
    EXPECT_TRUE(vm().editingAppName());
    EXPECT_EQ(vm().appNameText(), QStringLiteral("Other"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("[Settings] 更新 App 名稱失敗")), 1);

    // Cancelling keeps the typed text; the next edit starts from the value.
    vm().cancelEditName();
    EXPECT_EQ(vm().appNameText(), QStringLiteral("Other"));
    vm().beginEditName();
    EXPECT_EQ(vm().appNameText(), QStringLiteral("Desk"));

    app.session.isAuthenticated = false;
    // The edit begun above is closed first; otherwise the flag would still be true and say nothing
    // about whether a new edit was refused.
    vm().cancelEditName();
    vm().beginEditName();
    EXPECT_FALSE(vm().editingAppName()) << "no name editing without a session";
}

TEST_F(SettingsVMTest, DeviceFactsAndPreferences)
{
    EXPECT_EQ(vm().accessPointId(), QStringLiteral("app.7"));
    // The hook has no data file id to give, and a dash is shown in its place.
    EXPECT_EQ(vm().dataFileId(), QStringLiteral("—"));
    // The bytes 1, 2, 3 from the hook are "AQID" in Base64.
    EXPECT_EQ(vm().apKey(), QStringLiteral("AQID"));
    // Without a name of its own the device is shown under the host name.
    appName.reset();
    EXPECT_EQ(vm().appNameValue(), QStringLiteral("host-1"));

    vm().selectCacheTtl(0);
    // The default of -1 tells a stored 0 from a key that was not written at all.
    EXPECT_EQ(UserDefaults::shared().integer(DecCache::ttlKey, -1), 0);
    EXPECT_EQ(vm().decCacheTtlMin(), 0);
    // 10080 minutes are seven days; the value must reach the shared cache, not just the view
    // model.
    vm().selectCacheTtl(10080);
    EXPECT_EQ(DecCache::shared().ttlMinutes(), 10080);

    vm().selectAppearance(AppearanceChoice::dark);
    EXPECT_EQ(vm().appearance(), AppearanceChoice::dark);

    vm().openProductSite();
    vm().openPrivacyPolicy();
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(SettingsVM::productURL), QUrl(SettingsVM::privacyPolicyURL)}));
}

// Follows a sign-out that succeeds, one that fails and one without a session, telling them apart
// by the number of logout calls and banners.
TEST_F(SettingsVMTest, SignOutKeepsDeviceKeysPurgesAndReportsOnlySuccess)
{
    vm().signOut();
    ASSERT_EQ(app.logouts.size(), 1u);
    EXPECT_EQ(app.logouts[0], std::make_pair(0, true));
    EXPECT_EQ(app.successBanners, QStringList{QStringLiteral("Signed out successfully")});
    EXPECT_FALSE(vm().isSigningOut());

    // A failed logout is still one more call, but it adds no success banner, so the banner count
    // stays at 1.
    app.logoutResult = false;
    vm().signOut();
    EXPECT_EQ(app.logouts.size(), 2u);
    EXPECT_EQ(app.successBanners.size(), 1);

    app.session.isAuthenticated = false;
    EXPECT_FALSE(vm().canSignOut());
    // Calling it anyway must do nothing: the guard is in signOut() too, not just in canSignOut().
    vm().signOut();
    EXPECT_EQ(app.logouts.size(), 2u);
}

// Counts background checks by their log lines while the screen is shown and the setting is
// switched.
TEST_F(SettingsVMTest, ShowingTheScreenChecksInTheBackgroundOnlyWithAutomaticUpdates)
{
    vm().shown();
    EXPECT_EQ(backgroundChecks(), 1);
    vm().hidden();
    vm().setAutoUpdates(false);
    // The stored setting is the negative one, so turning automatic updates off writes true.
    EXPECT_TRUE(UserDefaults::shared().boolValue(UpdateMgr::disableAutoCheckKey, false));
    // The count stays at 1 after this second showing, because the setting is read each time the
    // screen appears.
    vm().shown();
    EXPECT_EQ(backgroundChecks(), 1);
    vm().setAutoUpdates(true);
    EXPECT_EQ(backgroundChecks(), 1) << "turning checks on does not check at once";

    // The update button follows the mirrored status and forwards to the driver.
    mvtest::processEvents();
    // Reports a found update through the driver, as an updater would; the user's choice is not
    // needed here and is dropped.
    tamsel.userDriver().showUpdateFound({"2.0", "200"}, [](UpdateChoice) {});
    // The manager's status is mirrored into the view model through the event loop, so the button
    // changes only after events were processed.
    mvtest::processEvents();
    EXPECT_EQ(vm().updateSection().buttonLabel, QStringLiteral("Install"));
    vm().pressUpdateButton();
    EXPECT_TRUE(logs.contains(QStringLiteral("[Tamsel] downloadAndInstall")));
}

// What the Logs page shows comes from the view model: the logger's entries in their order, each
// line with its entry's id, and Copy All copies the same lines newest first.
TEST_F(SettingsVMTest, LogLinesFollowTheLoggerAsCopyAllCopiesThem)
{
    // The logger is shared by the whole process, so entries left by setup or earlier tests are
    // cleared first.
    AppLogger::shared().setRecentLogs({});
    EXPECT_TRUE(vm().logLines().isEmpty());
    const LogEntry first{QUuid::createUuid(), clock->now(), LogLevel::info, QStringLiteral("first")};
    const LogEntry second{QUuid::createUuid(), clock->now(), LogLevel::error, QStringLiteral("two\nlines")};
    AppLogger::shared().appendRecent(first);
    AppLogger::shared().appendRecent(second);
    const QList<SettingsLogs::Line> lines = vm().logLines();
    // One line for each entry, even though the second message contains a line break.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].id, first.id);
    EXPECT_EQ(lines[1].id, second.id);
    EXPECT_EQ(lines[0].text, SettingsLogs::formatted({first}));
    EXPECT_TRUE(lines[1].text.startsWith(SettingsLogs::levelSymbol(LogLevel::error)));
    EXPECT_TRUE(lines[1].text.endsWith(QStringLiteral(" two\nlines")));
    // The page keeps the logger's order, oldest first, while the copied text reverses it.
    EXPECT_EQ(vm().formattedLogs(), lines[1].text + u'\n' + lines[0].text);
    vm().copyAllLogs();
    EXPECT_EQ(copied, QStringList{vm().formattedLogs()});
    vm().clearLogs();
    EXPECT_TRUE(vm().logLines().isEmpty());
}

TEST_F(SettingsVMTest, LogsAreCopiedClearedAndSentWithTheCooldown)
{
    AppLogger::shared().setRecentLogs({});
    // With no entries there is nothing to send, but Copy All below still works and copies an empty
    // text.
    EXPECT_FALSE(vm().canSendLogs());
    vm().copyAllLogs();
    EXPECT_EQ(copied, QStringList{QString()});

    AppLogger::shared().appendRecent({QUuid::createUuid(), clock->now(), LogLevel::info, QStringLiteral("hello")});
    vm().shown();
    EXPECT_TRUE(vm().canSendLogs());
    // The message ends with the address the logs will go to, taken from the report client, so the
    // user sees the destination before sending.
    EXPECT_TRUE(vm().sendLogsMessage().endsWith(QStringLiteral("Send → Vemra: ") + peer().origin() + QStringLiteral("/debug")));
    Running send(vm().sendLogs());
    EXPECT_TRUE(vm().isSendingLogs());
    // A send in progress blocks another one even before the cooldown starts.
    EXPECT_FALSE(vm().canSendLogs());
    ASSERT_TRUE(send.wait());
    ASSERT_TRUE(vm().sentLogCode().has_value());
    EXPECT_EQ(app.successBanners, QStringList{QStringLiteral("Debug logs sent. Code: ") + *vm().sentLogCode()});
    // The cooldown starts with the successful answer and is counted in seconds on the test clock.
    EXPECT_EQ(vm().logCooldown(), 60);
    clock->advance(1000);
    EXPECT_EQ(vm().logCooldown(), 59);
    EXPECT_FALSE(vm().canSendLogs());
    // Together with the 1000 ms above this makes 60,000 ms, the full cooldown, and sending is
    // allowed again at exactly 0.
    clock->advance(59'000);
    EXPECT_EQ(vm().logCooldown(), 0);
    EXPECT_TRUE(vm().canSendLogs());

    peer().queue(QStringLiteral("debug"), {{"status", 500}, {"text", "oops"}});
    Running failing(vm().sendLogs());
    ASSERT_TRUE(failing.wait());
    EXPECT_TRUE(vm().sendLogsFailed());
    // The code of the earlier successful send is cleared, so a failure is not shown beside an old
    // code.
    EXPECT_FALSE(vm().sentLogCode().has_value());
    EXPECT_EQ(app.dangerBanners, QStringList{QStringLiteral("Failed to send debug logs")});
    EXPECT_EQ(linesStartingWith(QStringLiteral("[DebugReport] 上傳失敗: http")), 1);
    EXPECT_TRUE(vm().canSendLogs()) << "no cooldown after a failure";

    vm().clearLogs();
    EXPECT_EQ(vm().logCount(), 0);
    vm().hidden();
}

}  // namespace
