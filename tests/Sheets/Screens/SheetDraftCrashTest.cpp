// A spreadsheet editor killed (SIGKILL) in the middle of editing: a child process edits a new
// sheet with the real drafts over a throw-away store, lets the draft delay run out, confirms each
// draft that reached the disk and goes on typing until it is killed. The next start, over the
// same store, opens the sheet's tab again and must show the last drafted edit.

#include "Core/AppServicesRecorder.h"
#include "Notes/NotesVM.h"
#include "Platform/UserDefaults.h"
#include "Records/DraftMgr.h"
#include "Records/LocalDecCache.h"
#include "Records/UnlockMgr.h"
#include "Sheets/Screens/SheetFormVM.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

const char* const kSheetCrashChildVar = "MV_SHEET_DRAFT_CRASH_CHILD";
const QString kSheetCrashSafe = QStringLiteral("safe-1");
const QString kSheetCrashTab = QStringLiteral("crash-sheet");
const QByteArray kSheetCrashKey = QByteArray(32, '\x5d');

// What one start of the client holds around an editor: the session's Safe, the sealed drafts
// with their stubs in the store's defaults, and the notes view model with the sheet's tab open.
struct SheetCrashClient {
    explicit SheetCrashClient(const QString& dir) : defaults(dir + QStringLiteral("/defaults.json"))
    {
        shell.session.isAuthenticated = true;
        shell.session.currSafeId = kSheetCrashSafe;
        unlock.adoptKeyForTests(kSheetCrashKey);
        cache = std::make_unique<LocalDecCache>(unlock, dir);
        drafts = std::make_unique<DraftMgr>(*cache, unlock, &defaults);
        vm = std::make_unique<NotesVM>(NotesVMDeps{nullptr, nullptr, &unlock, cache.get(), drafts.get(), nullptr});
        NewTabState s = NewTabState::fresh(true);
        s.uuid = kSheetCrashTab;
        const DetailTabType tab = DetailTabType::newNote(s);
        vm->lists().setTabs(PaneId::left, DetailTabList{tab});
        vm->lists().setSelectedTabId(PaneId::left, tab.id());
    }
    ~SheetCrashClient()
    {
        // Formula evaluations of the editor may still run on the pool.
        QThreadPool::globalInstance()->waitForDone();
        mvtest::processEvents();
    }
    std::unique_ptr<SheetFormVM> openEditor()
    {
        SheetFormVM::Inputs in;
        in.tabId = kSheetCrashTab;
        auto form = std::make_unique<SheetFormVM>(*vm, std::move(in), drafts.get());
        form->appear();
        return form;
    }

    AppServicesRecorder shell;
    UserDefaults defaults;
    UnlockMgr unlock;
    std::unique_ptr<LocalDecCache> cache;
    std::unique_ptr<DraftMgr> drafts;
    std::unique_ptr<NotesVM> vm;
};

void sheetCrashType(SheetFormVM& form, int row, int col, const QString& text)
{
    form.cellTapped(CellRef{row, col});
    form.startInlineEdit(true, text, std::nullopt);
    form.handleInlineCmd(SheetInlineEditCmd::commit);
}

}  // namespace

// The child half: drafts generation after generation, saying "DRAFTED n" once generation n is on
// disk, and is killed while the next one is still being typed.
TEST(SheetDraftCrashChild, EditUntilKilled)
{
    const QString dir = qEnvironmentVariable(kSheetCrashChildVar);
    if (dir.isEmpty()) GTEST_SKIP() << "runs only as the child of SheetDraftCrash.KilledMidEditRestoresTheDraft";
    mvtest::VirtualClockScope clock;
    // The settings go into the parent's folder: this process is killed, and leaves nothing behind.
    QDir(dir).mkpath(QStringLiteral("child-settings"));
    mvtest::DefaultsScope shared(dir + QStringLiteral("/child-settings"));
    SheetCrashClient client(dir);
    std::unique_ptr<SheetFormVM> form = client.openEditor();
    form->setTitle(QStringLiteral("Crash budget"));
    const QString key = DraftMgr::noteKey(kSheetCrashSafe, kSheetCrashTab);
    for (int generation = 1;; ++generation) {
        sheetCrashType(*form, 1, 1, QString::number(generation));
        sheetCrashType(*form, 2, 0, QStringLiteral("note %1").arg(generation));
        clock->advance(SheetFormVM::sheetDraftDelayMs);
        if (!client.drafts->pendingDrafts().contains(key)) continue;  // the editor staged nothing: not confirmed
        clock->advance(DraftMgr::persistDelayMs);
        if (!client.drafts->pendingDrafts().isEmpty()) continue;  // not written: not confirmed
        std::printf("DRAFTED %d\n", generation);
        std::fflush(stdout);
        // The next edit is under way, not yet drafted, when the kill comes.
        sheetCrashType(*form, 3, 2, QStringLiteral("half %1").arg(generation));
        form->startInlineEdit(true, QStringLiteral("typing"), std::nullopt);
        mvtest::processEvents();
    }
}

TEST(SheetDraftCrash, KilledMidEditRestoresTheDraft)
{
    QTemporaryDir dir;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kSheetCrashChildVar), dir.path());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=SheetDraftCrashChild.EditUntilKilled")});
    QByteArray out;
    int lastDrafted = 0;
    const int killAfter = 2 + int(QRandomGenerator::global()->bounded(3));
    const auto drafted = [&] {
        out += child.readAllStandardOutput();
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("DRAFTED ")) lastDrafted = line.mid(8).toInt();
        return lastDrafted;
    };
    ASSERT_TRUE(mvtest::runUntil([&] { return drafted() >= killAfter || child.state() == QProcess::NotRunning; }, 60'000))
        << out.constData();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(30'000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << out.constData() << child.readAllStandardError().constData();
    drafted();
    ASSERT_GE(lastDrafted, 2) << out.constData() << child.readAllStandardError().constData();

    // The next start: new drafts, view model and editor over the same store.
    mvtest::VirtualClockScope clock;
    mvtest::DefaultsScope shared;
    mvtest::LogCapture logs;
    SheetCrashClient client(dir.path());
    ASSERT_EQ(client.drafts->noteDrafts(kSheetCrashSafe).size(), 1) << logs.lines().join('\n').toStdString();
    EXPECT_FALSE(client.cache->draftLoadFailed()) << "the draft file is never half-written";
    std::unique_ptr<SheetFormVM> form = client.openEditor();
    const SheetData& sheet = form->edit().sheet();
    const int generation = int(sheet.cell(1, 1).inner().num());
    EXPECT_GE(generation, lastDrafted) << "nothing drafted is lost";
    EXPECT_LE(generation, lastDrafted + 1);
    EXPECT_EQ(sheet.cell(2, 0).rawText(), QStringLiteral("note %1").arg(generation)) << "one draft, whole";
    EXPECT_EQ(form->title(), QStringLiteral("Crash budget"));
    EXPECT_TRUE(form->hasUnsavedChanges()) << "the restored sheet is unsaved work";
    EXPECT_FALSE(form->edit().isReadOnly());
}
