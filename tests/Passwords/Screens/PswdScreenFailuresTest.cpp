// The password screen when the server stops answering, against the stand-in: a refresh that
// cannot be answered keeps the list it showed and says so, a first load that fails says that
// rather than showing an empty vault, and a password that could not be loaded shows its message
// whole and is tried again from the list with Return.

#include "PswdScreenShownFixture.h"
#include "LayoutChecks.h"

#include "Net/API.h"
#include "Platform/KeyMap.h"
#include "Tabs/DetailTabView.h"
#include "Tabs/TabPlaceholders.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include <algorithm>

namespace pswdscreenstest {
namespace {

class PswdScreenFailures : public PswdScreenShownFixture {
protected:
    // A designed chord on whatever has the keyboard focus (the screen when nothing has).
    void press(QStringView designed)
    {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(designed));
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : screen.get(), Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    }
    QWidget* shownInColumn() const { return qobject_cast<QStackedWidget*>(screen->emptyView()->parentWidget())->currentWidget(); }
    // Whether the client has sent `action` for exactly `ids`.
    bool asked(const char* action, const QStringList& ids)
    {
        const QJsonArray sent = peer().requests();
        return std::any_of(sent.begin(), sent.end(), [&](const QJsonValue& r) {
            const QJsonObject o = r.toObject();
            return o.value("action").toString() == QLatin1String(action) &&
                   o.value("params").toObject().value("ids").toVariant().toStringList() == ids;
        });
    }
    // The stand-in holds its answer to `action` until the client gives up on it.
    void stallUntilTimeOut(const char* action, const std::function<void()>& start)
    {
        peer().holdAnswers(QString::fromLatin1(action));
        start();
        ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 0)) << "the request did not reach the server";
        clock->advance(API::requestTimeoutMs);
        ASSERT_TRUE(requestsSettled());
        // The held answer never goes out; its connection closes.
        peer().control({{"cmd", "drop_held"}});
    }
};

TEST_F(PswdScreenFailures, AListTheServerCannotRefreshStaysAndSaysSo)
{
    showScreen();
    ASSERT_EQ(list().model()->rowCount(), 3);
    const QStringList shown = idsOf(vm->pswds());
    EXPECT_FALSE(screen->refreshFailedNote()->isVisibleTo(screen.get()));

    // Refresh while the server does not answer: the list waits, then comes back as it was.
    stallUntilTimeOut("file_list", [&] { press(u"⌘R"); });
    ASSERT_TRUE(driveUntil([&] { return !vm->isLoading(); }, 0));
    EXPECT_EQ(app.dangerBanners.count("Failed to load passwords"), 1);
    EXPECT_EQ(shownInColumn(), &list());
    EXPECT_EQ(list().model()->rowCount(), 3);
    EXPECT_EQ(idsOf(vm->pswds()), shown);
    EXPECT_TRUE(vm->hasLoadedListOnce()) << "the list shown is still a whole list";
    // The column says that what it shows could not be refreshed, in words that show whole.
    QLabel* note = screen->refreshFailedNote();
    ASSERT_TRUE(note->isVisibleTo(screen.get()));
    EXPECT_EQ(note->text(), "Could not refresh. Showing passwords as last loaded.");
    EXPECT_EQ(note->accessibleName(), note->text());
    for (const int width : {900, 1100}) {
        screen->resize(width, 700);
        QCoreApplication::processEvents();
        EXPECT_EQ(mvtest::layoutFaults(note->parentWidget()).join('\n').toStdString(), "") << width;
    }
    // A search that finds nothing in the kept list says so, under the same note.
    QTest::keyClicks(screen->searchField(), QStringLiteral("zzz"));
    ASSERT_TRUE(driveUntil([&] { return vm->filteredPswds().isEmpty(); }, 200));
    EXPECT_EQ(screen->emptyTitle()->text(), "No passwords found");
    EXPECT_TRUE(note->isVisibleTo(screen.get()));
    screen->searchField()->clear();

    // Once the server answers again, a refresh brings the list and the note goes.
    put({pswdSpec("d1", "Forum", "https://forum.example.net")});
    screen->refreshButton()->setFocus();
    press(u"⌘R");
    ASSERT_TRUE(driveUntil([&] { return !vm->isLoading(); }, 2'000));
    EXPECT_EQ(vm->pswds().size(), 5);
    EXPECT_FALSE(note->isVisibleTo(screen.get()));
}

// Signed in again while the server does not answer: nothing was ever listed, and the column says
// the list could not be loaded instead of inviting the user to add a first password.
TEST_F(PswdScreenFailures, AFirstLoadThatFailsSaysSoRatherThanShowingAnEmptyVault)
{
    logout();
    app.session.isAuthenticated = true;
    app.session.currSafeId = QStringLiteral("safe-1");
    app.session.sessionId = QUuid::createUuid();
    ASSERT_TRUE(vm->pswds().isEmpty());
    peer().queue("file_list", {{"status", 503}, {"text", "unavailable"}});
    api->setCachedFullList(std::nullopt);
    showScreen();
    ASSERT_TRUE(driveUntil([&] { return vm->hasPerformedInitialLoad() && !vm->isLoading(); }, 2'000));
    EXPECT_FALSE(vm->hasLoadedListOnce());
    EXPECT_EQ(shownInColumn(), screen->emptyView());
    EXPECT_EQ(screen->emptyTitle()->text(), "Failed to load passwords");
    EXPECT_EQ(screen->emptySubtitle()->text(), "Refresh (" + KeyMap::hint(KeyMap::foldedSequence(KeyMap::parse(u"⌘R"))) + ") to try again");
    EXPECT_FALSE(screen->refreshFailedNote()->isVisibleTo(screen.get())) << "the empty view says it already";

    screen->refreshButton()->setFocus();
    press(u"⌘R");
    ASSERT_TRUE(driveUntil([&] { return !vm->isLoading(); }, 2'000));
    EXPECT_EQ(shownInColumn(), &list());
    EXPECT_EQ(vm->pswds().size(), 4);
}

// A password whose load failed when the server stopped answering shows its message whole, in a
// pane of its own and in the right pane of a split at the window's smallest size, and Return on
// the list tries it again.
TEST_F(PswdScreenFailures, AFailedPasswordShowsItsMessageWholeAndReturnOnTheListRetriesIt)
{
    struct Case {
        const char* name;
        const char* id;  // a password of its own, not yet released into the caches
        bool split;
    };
    showScreen();
    screen->resize(900, 700);
    for (const Case c : {Case{"one pane", "b1", false}, Case{"right pane of a split", "c1", true}}) {
        SCOPED_TRACE(c.name);
        for (PaneId p : {PaneId::left, PaneId::right}) vm->lists().setTabs(p, {});
        QCoreApplication::processEvents();
        if (c.split) {
            QTest::mouseClick(list().viewport(), Qt::LeftButton, {},
                              list().visualRect(list().model()->index(groupIndex("example.com"), 0)).center());
            // The group's tab loads its two passwords first: a load still on its way would be the
            // one the stand-in holds below, and the password asked for would load.
            ASSERT_TRUE(driveUntil([&] { return asked("file_req_enc_data", {"a1", "a2"}); }, 0));
            ASSERT_TRUE(requestsSettled());
        }
        const PaneId pane = c.split ? PaneId::right : PaneId::left;
        const QPoint row = list().visualRect(list().model()->index(list().rowOf(c.id), 0)).center();
        stallUntilTimeOut("file_req_enc_data", [&] {
            QTest::mouseClick(list().viewport(), Qt::LeftButton,
                              c.split ? KeyMap::platformModifiers(KeyMap::Option) : Qt::KeyboardModifiers{}, row);
        });
        // The pane builds its card once the failed load has reached the tab: some event-loop turns
        // after the load itself ended, more of them the busier the machine.
        const auto errorCard = [&] { return qobject_cast<TabErrView*>(screen->detailArea()->pane(pane)->content()); };
        ASSERT_TRUE(driveUntil([&] { return !vm->hasPendingFetchTask(c.id) && errorCard(); }, 0)) << "no error card";
        TabErrView* card = errorCard();
        auto* message = card->findChild<QLabel*>(QStringLiteral("errorMessage"));
        ASSERT_TRUE(message);
        EXPECT_EQ(message->text(), "Failed to load password");
        EXPECT_EQ(mvtest::layoutFaults(card).join('\n').toStdString(), "");
        EXPECT_GE(message->height(), message->heightForWidth(message->width()));

        // Return on the list: the same password, loaded this time.
        list().setFocus();
        press(u"↩");
        ASSERT_TRUE(driveUntil([&] { return vm->tabData(c.id).has_value(); }, 2'000)) << "the load was not tried again";
        const DetailTabList& tabs = vm->lists().tabs(pane);
        EXPECT_EQ(tabs.last().id(), QStringLiteral("password_") + c.id);
        EXPECT_EQ(tabs.last().kind(), DetailTabType::Kind::pswd);
    }
}

}  // namespace
}  // namespace pswdscreenstest
