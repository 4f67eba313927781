/*
 * Runs an AppDelegate against an AppState and a ClipboardMgr on the general pasteboard, and checks
 * what quitting, launching, activation and signing out do to drafts and copied passwords. A
 * signed-in session takes two steps in order: commitPairing stores the pairing, then
 * restoreSession picks it up. Drafts are seeded directly in UserDefaults, under keys that carry
 * the Safe's id. Expiry is driven by moving the test clock instead of waiting.
 */
#include "App/AppDelegate.h"
#include "App/AppState.h"
#include "App/ClipboardMgr.h"
#include "App/MirvantaApp.h"

#include "AppTestSupport.h"
#include "Net/WsMgr.h"
#include "Platform/NotificationHub.h"
#include "Platform/UserDefaults.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>

using namespace apptest;

namespace {

class DelegateTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        makeMgr();
    }
};

TEST_F(DelegateTest, AsksBeforeQuittingOnlyForTheCurrentSafesDrafts)
{
    AppState state;
    ClipboardMgr clipboard(Pasteboard::general());
    AppDelegate delegate(state, clipboard);
    QList<int> asked;
    bool answer = false;
    // Both locals are captured by reference, so changing answer later alters the reply without
    // installing the question again, and asked records the count passed each time.
    delegate.setQuitQuestion([&](int count) {
        asked << count;
        return answer;
    });
    // Belongs to Safe 66, while the pairing below is for Safe 55, so this draft must stay out of
    // every count.
    UserDefaults::shared().set(QStringLiteral("draft_note_66_tab"), QStringLiteral("stub of another Safe"));
    EXPECT_TRUE(delegate.shouldTerminate());  // signed out: never asks
    ASSERT_TRUE(CryptoMgr::shared().commitPairing(QStringLiteral("7"), QStringLiteral("55"), QStringLiteral("Ada"),
                                                  QStringLiteral("Desk"), QByteArray(32, 'p'), QByteArray(32, 'k')));
    state.restoreSession();
    EXPECT_TRUE(delegate.shouldTerminate());  // drafts only of another Safe
    EXPECT_TRUE(asked.isEmpty());

    UserDefaults::shared().set(QStringLiteral("draft_note_55_a"), QStringLiteral("stub"));
    // Three drafts are now stored, but the expected count is 2: the new note and the password edit
    // of Safe 55, without the one of Safe 66.
    UserDefaults::shared().set(QStringLiteral("draft_edit_pswd_55_9"), QStringLiteral("stub"));
    EXPECT_FALSE(delegate.shouldTerminate());  // "Cancel"
    EXPECT_EQ(asked, QList<int>{2});
    EXPECT_TRUE(UserDefaults::shared().contains(QStringLiteral("draft_note_55_a")));
    answer = true;
    EXPECT_TRUE(delegate.shouldTerminate());  // "Quit Anyway"
}

// Quitting with drafts loses nothing (they come back at the next start): the question says so
// instead of asking to quit "without saving", and its first answer quits.
TEST_F(DelegateTest, TheQuitQuestionSaysTheDraftsAreKept)
{
    const std::unique_ptr<QMessageBox> box = MirvantaApp::quitQuestion(2);
    EXPECT_EQ(box->windowTitle(), "Unsaved Changes");
    EXPECT_TRUE(box->text().startsWith("You have 2 unsaved draft(s).")) << box->text().toStdString();
    EXPECT_FALSE(box->text().contains("without saving", Qt::CaseInsensitive)) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("kept")) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains("next time you start")) << box->text().toStdString();
    QStringList labels;
    for (QAbstractButton* b : box->buttons()) labels << b->text();
    // Sorted so that the comparison does not depend on the order in which the box lists its
    // buttons.
    labels.sort();
    EXPECT_EQ(labels, (QStringList{"Cancel", "Quit Anyway"}));
    for (QAbstractButton* b : box->buttons()) {
        const QMessageBox::ButtonRole role = box->buttonRole(b);
        // With the reject role on Cancel, Escape or closing the box counts as not quitting.
        EXPECT_EQ(role, b->text() == "Quit Anyway" ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    }
}

TEST_F(DelegateTest, LaunchClearsAnExpiredCopyAndQuitClearsAnyCopy)
{
    AppState state;
    ClipboardMgr clipboard(Pasteboard::general());
    AppDelegate delegate(state, clipboard);
    clipboard.copy(QStringLiteral("hunter2"), true);
    // A jump of 121 s with no event loop run in between, so the removal is left to
    // didBecomeActive.
    clock->setWallClockMs(clock->nowMs() + 121'000);  // asleep past the deadline
    delegate.didBecomeActive();
    EXPECT_FALSE(Pasteboard::general().data(QStringLiteral("text/plain")));

    clipboard.copy(QStringLiteral("hunter2"), true);
    delegate.didFinishLaunching();
    EXPECT_TRUE(Pasteboard::general().data(QStringLiteral("text/plain")));  // not due yet
    // The fallback of -1 tells a missing setting from a stored 0.
    EXPECT_EQ(UserDefaults::shared().integer(QStringLiteral("NSInitialToolTipDelay"), -1), 0);
    // The copy that was not due a moment ago goes now: quitting does not wait for the deadline.
    delegate.willTerminate();
    EXPECT_FALSE(Pasteboard::general().data(QStringLiteral("text/plain")));
}

// Signing out (or the session ending otherwise) removes a copied password at once, as quitting
// does; a plain copy, or what was copied since, stays.
TEST_F(DelegateTest, SignOutClearsACopiedPassword)
{
    AppState state;
    ClipboardMgr clipboard(Pasteboard::general());
    AppDelegate delegate(state, clipboard);
    // Called again before each ending, since the previous one dropped the session. A failed ASSERT
    // leaves only this lambda, not the test.
    const auto signIn = [&] {
        ASSERT_TRUE(CryptoMgr::shared().commitPairing(QStringLiteral("7"), QStringLiteral("55"), QStringLiteral("Ada"),
                                                      QStringLiteral("Desk"), QByteArray(32, 'p'), QByteArray(32, 'k')));
        state.restoreSession();
        ASSERT_TRUE(state.isAuthenticated());
    };
    const struct {
        const char* name;
        std::function<void()> end;
    } ends[] = {
        {"sign-out", [&] { EXPECT_TRUE(state.logout(0, true)); }},
        {"lock after a storage failure", [&] { state.lockOnSecureStorageFailure(); }},
    };
    signIn();
    clipboard.copy(QStringLiteral("a link"), false);
    EXPECT_TRUE(state.logout(0, true));
    EXPECT_EQ(Pasteboard::general().data(QStringLiteral("text/plain")), QByteArray("a link"));

    for (const auto& e : ends) {
        signIn();
        clipboard.copy(QStringLiteral("hunter2"), true);
        e.end();
        EXPECT_FALSE(Pasteboard::general().data(QStringLiteral("text/plain"))) << e.name;
        // The deadline must go with the text, or an expiry would still be pending for a copy that
        // is no longer there.
        EXPECT_FALSE(clipboard.deadline()) << e.name;
    }
    // The clipboard is shared by the whole process, so it is emptied for the tests that follow.
    QGuiApplication::clipboard()->clear();
}

}  // namespace
