// What a debug report carries out of the machine. Items renamed on another device (a password and
// a note, with their tabs open) and this device renamed in Settings each show their banner with
// the name, as the user needs it; the application log, which Settings > Logs shows and sends to
// the support host, carries none of these names, which the vault otherwise keeps sealed end to
// end. The report is the one the support stand-in receives, and the page shows what was sent.

#include "StandInFixture.h"

#include "Notes/NotesVM.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Passwords/PswdsVM.h"
#include "Passwords/Screens/PswdsScreenVM.h"
#include "Passwords/Screens/PswdsV.h"
#include "Platform/MsgBannerCenter.h"
#include "Settings/SettingsPages.h"
#include "Settings/SettingsVM.h"
#include "Settings/SettingsView.h"
#include "Support/DebugReportAPI.h"
#include "Support/SupportConfig.h"
#include "SupportFixture.h"

#include <QMessageBox>
#include <QPlainTextEdit>

using namespace apptest;

namespace {

const QString kPswdTitle = QStringLiteral("PRIVATE Swiss acct 4711");
const QString kNoteTitle = QStringLiteral("PRIVATE trip to Zermatt");
const QString kDeviceName = QStringLiteral("PRIVATE laptop of Ada");

class LogPrivacyTest : public EndToEndPaired {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(supporttest::SupportPeerProcess::shared().isRunning()) << "the support stand-in did not start";
        // The shell's tests point the support host at a port nothing answers; this one sends.
        SupportConfig::setOverride(supporttest::SupportPeerProcess::shared().origin());
        DebugReportAPI::reloadShared();
        EndToEndPaired::SetUp();
        if (HasFatalFailure()) return;
        clearBannerQueue();
        // Every banner that comes is noted as it comes: one stands for a few seconds only, which a
        // busy machine can let pass between two looks.
        QObject::connect(&MsgBannerCenter::shared(), &MsgBannerCenter::messagesChanged, &bannerWatch, [this] {
            for (const MsgBannerPayload& m : MsgBannerCenter::shared().messages())
                if (!shownBanners.contains(m.message)) shownBanners << m.message;
        });
    }
    void TearDown() override
    {
        EndToEndPaired::TearDown();
        SupportConfig::setOverride(QStringLiteral("http://127.0.0.1:9"));
        DebugReportAPI::reloadShared();
    }
    bool bannerShows(const QString& text) const { return shownBanners.contains(text); }
    QJsonObject renameOnServer(const char* id, const QString& title)
    {
        return standInControl(standIn, {{"cmd", "writes_remote"}, {"id", id}, {"title", title}, {"push", true}});
    }
    static QStringList leaks(const QString& text)
    {
        QStringList found;
        for (const QString& name : {kPswdTitle, kNoteTitle, kDeviceName})
            if (text.contains(name)) found << name;
        return found;
    }

    QObject bannerWatch;
    QStringList shownBanners;
};

TEST_F(LogPrivacyTest, NamesShownInBannersNeverReachTheReportThatLeavesTheMachine)
{
    // A password open in its tab is renamed on another device.
    main->viewModel().selectSection(MenuItem::passwords);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->passwordsScreen()->screenVM()->openPswd(QStringLiteral("202"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->pswds().tabData(QStringLiteral("202")).has_value(); }, kHangBoundMs))
        << logText();
    ASSERT_TRUE(renameOnServer("202", kPswdTitle).value("ok").toBool());
    const QString pswdBanner = QStringLiteral("'%1' updated from server").arg(kPswdTitle);
    EXPECT_TRUE(mvtest::runUntil([&] { return bannerShows(pswdBanner); }, kHangBoundMs)) << logText();

    // A note open in its tab is renamed on another device.
    main->viewModel().selectSection(MenuItem::notes);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().hasLoadedListOnce(); }, kHangBoundMs)) << logText();
    main->notesScreen()->screenVM()->openNote(QStringLiteral("102"), false);
    ASSERT_TRUE(mvtest::runUntil([&] { return main->notes().tabNoteData(QStringLiteral("102")).has_value(); }, kHangBoundMs))
        << logText();
    ASSERT_TRUE(renameOnServer("102", kNoteTitle).value("ok").toBool());
    const QString noteBanner = QStringLiteral("'%1' updated from server").arg(kNoteTitle);
    EXPECT_TRUE(mvtest::runUntil([&] { return bannerShows(noteBanner); }, kHangBoundMs)) << logText();

    // This device is renamed in Settings.
    main->viewModel().selectSection(MenuItem::settings);
    mvtest::processEvents();
    SettingsView* settings = main->settingsView();
    ASSERT_TRUE(settings);
    SettingsVM& vm = settings->vm();
    vm.beginEditName();
    vm.setAppNameText(kDeviceName);
    auto rename = vm.saveAppName();
    const QString deviceBanner = QStringLiteral("Updated: %1").arg(kDeviceName);
    EXPECT_TRUE(mvtest::runUntil([&] { return bannerShows(deviceBanner); }, kHangBoundMs)) << logText();

    // Every banner above wrote its line to the application log, without the name.
    const auto logged = [] {
        QStringList out;
        for (const LogEntry& e : AppLogger::shared().recentLogs()) out << e.msg;
        return out;
    };
    ASSERT_TRUE(mvtest::runUntil([&] { return logged().join(u'\n').contains(QStringLiteral("[UI] Updated: ")); }, kHangBoundMs));
    EXPECT_EQ(leaks(logged().join(u'\n')), QStringList()) << logged().join(u'\n').toStdString();
    EXPECT_TRUE(logged().contains(QStringLiteral("[UI] '<private>' updated from server")))
        << logged().join(u'\n').toStdString();

    // Settings > Logs shows the log as it will be sent; Send uploads it to the support host.
    QTest::mouseClick(settings->menuButton(SettingsMenu::logs), Qt::LeftButton);
    mvtest::processEvents();
    auto* page = qobject_cast<SettingsLogsPage*>(settings->page(SettingsMenu::logs));
    ASSERT_TRUE(page && page->isVisible());
    const QString shown = page->text()->toPlainText();
    EXPECT_EQ(leaks(shown), QStringList()) << shown.toStdString();
    ASSERT_TRUE(page->sendButton()->isEnabled());
    const qsizetype sentBefore = supporttest::SupportPeerProcess::shared().requestsFor(QStringLiteral("debug")).size();
    QTest::mouseClick(page->sendButton(), Qt::LeftButton);
    ASSERT_TRUE(page->confirmation());
    QAbstractButton* send = nullptr;
    for (QAbstractButton* b : page->confirmation()->buttons())
        if (b->text() == QStringLiteral("Send")) send = b;
    ASSERT_TRUE(send);
    const QString shownWhenSent = page->text()->toPlainText();
    QTest::mouseClick(send, Qt::LeftButton);
    QJsonArray sent;
    ASSERT_TRUE(mvtest::runUntil(
        [&] {
            sent = supporttest::SupportPeerProcess::shared().requestsFor(QStringLiteral("debug"));
            return sent.size() > sentBefore;
        },
        kHangBoundMs))
        << "no debug report reached the support stand-in";
    const QString report = sent.last().toObject().value("body").toObject().value("logs").toString();
    EXPECT_EQ(leaks(report), QStringList()) << report.toStdString();
    EXPECT_TRUE(report.contains(QStringLiteral("[UI] '<private>' updated from server"))) << report.toStdString();
    EXPECT_EQ(report, shownWhenSent) << "the page shows what is sent";
}

}  // namespace
