#include "App/ClipboardMgr.h"

#include "AppTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

using namespace apptest;

namespace {

class ClipboardTest : public ::testing::Test {
protected:
    QDateTime now() { return clock->now(); }
    mvtest::VirtualClockScope clock;
    FakeBoard board;
};

TEST_F(ClipboardTest, SensitiveCopyIsConcealedAndExpires)
{
    ClipboardMgr mgr(board);
    mgr.copy(QStringLiteral("hunter2"), true, now());
    EXPECT_EQ(board.items.size(), 4u);  // text, expiry marker and both concealment hints
    EXPECT_TRUE(board.items.count(ClipboardMgr::concealedType));
    EXPECT_TRUE(board.items.count(ClipboardMgr::kdeHintType));
    ASSERT_TRUE(mgr.marker());
    EXPECT_EQ(ClipboardMgr::parseMarker(*mgr.marker()), now().addSecs(120));
    clock->advance(119'999);
    EXPECT_EQ(board.clears, 0);
    clock->advance(1);
    EXPECT_EQ(board.clears, 1);
    EXPECT_FALSE(mgr.deadline());

    mgr.copy(QStringLiteral("plain"), false, now());
    EXPECT_EQ(board.items.size(), 1u);  // text only
    EXPECT_FALSE(mgr.deadline());
}

TEST_F(ClipboardTest, NeverClearsWhatWasCopiedSince)
{
    ClipboardMgr mgr(board);
    mgr.copy(QStringLiteral("hunter2"), true, now());
    board.foreignCopy("someone else's text");
    clock->advance(120'000);
    EXPECT_EQ(board.clears, 0);
    EXPECT_EQ(board.items.at(QStringLiteral("text/plain")), "someone else's text");

    mgr.copy(QStringLiteral("hunter2"), true, now());
    mgr.copy(QStringLiteral("later"), false, now());
    clock->advance(120'000);
    EXPECT_EQ(board.clears, 0);
    EXPECT_EQ(board.items.at(QStringLiteral("text/plain")), "later");

    board.failWrites = true;
    mgr.copy(QStringLiteral("lost"), true, now());
    EXPECT_FALSE(mgr.marker());
}

TEST_F(ClipboardTest, QuitAndWakeClearAnOutstandingCopy)
{
    ClipboardMgr mgr(board);
    mgr.copy(QStringLiteral("hunter2"), true, now());
    mgr.clearSensitiveCopy();  // quitting
    EXPECT_EQ(board.clears, 1);

    mgr.copy(QStringLiteral("hunter2"), true, now());
    // Asleep through the deadline: no timer ran; the wake check clears it.
    clock->setWallClockMs(clock->nowMs() + 300'000);
    mgr.expireIfDue();
    EXPECT_EQ(board.clears, 2);
}

TEST_F(ClipboardTest, TakesOverAMarkerLeftByAnEarlierRun)
{
    const auto leave = [&](qint64 deadlineOffsetMs) {
        auto* d = new QMimeData();
        d->setText(QStringLiteral("hunter2"));
        d->setData(ClipboardMgr::expiryType,
                   ClipboardMgr::makeMarker(now().addMSecs(deadlineOffsetMs)).toUtf8());
        board.write(d);
    };
    {
        leave(90'000);  // copied 30 s before the restart
        ClipboardMgr mgr(board);
        EXPECT_TRUE(mgr.deadline());
        clock->advance(89'999);
        EXPECT_EQ(board.clears, 0);
        clock->advance(1);
        EXPECT_EQ(board.clears, 1);
    }
    {
        leave(-80'000);  // restarted 200 s after the copy
        ClipboardMgr mgr(board);
        EXPECT_EQ(board.clears, 2);
    }
    {
        leave(600'000);  // a deadline ten minutes ahead was not ours
        ClipboardMgr mgr(board);
        EXPECT_FALSE(mgr.deadline());
        clock->advance(700'000);
        EXPECT_EQ(board.clears, 2);
    }
}

TEST(ClipboardMarker, ReadsOnlyWellFormedMarkers)
{
    const QString uuid = QStringLiteral("9F1C2D3E-4A5B-4C6D-8E7F-001122334455");
    EXPECT_TRUE(ClipboardMgr::parseMarker(uuid + QStringLiteral(":1700000120.0")));
    EXPECT_TRUE(ClipboardMgr::parseMarker(uuid + QStringLiteral("::1700000120.5")));  // empty pieces dropped
    for (const QString& bad : {uuid + QStringLiteral(":1:2"), QStringLiteral("not-a-uuid:1700000120.0"),
                               uuid + QStringLiteral(":soon"), uuid + QStringLiteral(":inf"), uuid + QStringLiteral(":nan"),
                               uuid, QString()})
        EXPECT_FALSE(ClipboardMgr::parseMarker(bad)) << bad.toStdString();
    EXPECT_EQ(ClipboardMgr::shortestSeconds(1700000120.0), QStringLiteral("1700000120.0"));
    EXPECT_EQ(ClipboardMgr::shortestSeconds(1700000120.125), QStringLiteral("1700000120.125"));
}

TEST_F(ClipboardTest, WorksOnTheSystemClipboard)
{
    ClipboardMgr mgr(Pasteboard::general());
    mgr.copy(QStringLiteral("hunter2"), true, now());
    EXPECT_EQ(Pasteboard::general().data(QStringLiteral("text/plain")), QByteArray("hunter2"));
    EXPECT_TRUE(Pasteboard::general().data(ClipboardMgr::concealedType));
    clock->advance(120'000);
    EXPECT_FALSE(Pasteboard::general().data(QStringLiteral("text/plain")));
}

// A Wayland compositor hands our own new selection back to the focused window, so the system
// clipboard reports our copy more than once; X11 and macOS report another program's copy late or
// not at all. Whether the copy is still ours is read from the clipboard, whatever it reported.
TEST_F(ClipboardTest, TheSystemClipboardReportingOurCopyAgainStillLetsItGo)
{
    QClipboard* system = QGuiApplication::clipboard();
    const auto echo = [&] {
        Q_EMIT system->dataChanged();
        Q_EMIT system->dataChanged();
    };
    const struct {
        const char* name;
        std::function<void(ClipboardMgr&)> end;
    } ends[] = {
        {"at the deadline", [&](ClipboardMgr&) { clock->advance(ClipboardMgr::expirySeconds * 1000); }},
        {"on wake after the deadline",
         [&](ClipboardMgr& mgr) {
             clock->setWallClockMs(clock->nowMs() + 300'000);
             mgr.expireIfDue();
         }},
        {"at quit", [](ClipboardMgr& mgr) { mgr.clearSensitiveCopy(); }},
    };
    for (const auto& e : ends) {
        ClipboardMgr mgr(Pasteboard::general());
        mgr.copy(QStringLiteral("hunter2"), true, now());
        echo();
        e.end(mgr);
        EXPECT_FALSE(Pasteboard::general().data(QStringLiteral("text/plain"))) << e.name;
        EXPECT_FALSE(mgr.deadline()) << e.name;
    }

    // What was copied since, unmarked, stays: another program's text, or a text field of ours
    // copying without the manager while we still own the clipboard.
    for (const char* since : {"another program's text", "a plain copy from a text field of ours"}) {
        ClipboardMgr mgr(Pasteboard::general());
        mgr.copy(QStringLiteral("hunter2"), true, now());
        echo();
        system->setText(QString::fromLatin1(since));
        clock->advance(ClipboardMgr::expirySeconds * 1000);
        EXPECT_EQ(system->text(), QString::fromLatin1(since));
    }
    system->clear();
}

}  // namespace
