// The whole road of a spreadsheet with nothing faked but the phone: the client paired with the
// stand-in server and Safe (auto-approve, demo vault), the demo spreadsheet opened in its detail
// tab with its cells and formula result, edited in its editor, saved, and the body the stand-in's
// Safe decrypts holds the new value.

#include "App/AppState.h"
#include "App/MainWindowView.h"
#include "App/MirvantaApp.h"
#include "App/PairingView.h"
#include "App/WelcomeView.h"
#include "Core/AppServices.h"
#include "Core/ServerConfig.h"
#include "Records/LocalDecCache.h"
#include "Notes/NotesVM.h"
#include "Notes/Screens/NoteScreenLook.h"
#include "Notes/Screens/NoteScreens.h"
#include "Notes/Screens/NotesView.h"
#include "Notes/Screens/NotesScreenVM.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetReadGridView.h"
#include "Sheets/Screens/SheetDetailView.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetScreens.h"
#include "Tabs/DetailAreaV.h"
#include "Tabs/DetailTabView.h"

#include "AppTestSupport.h"
#include "NetTestSupport.h"
#include "StandInClient.h"
#include "WidgetChecks.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QToolButton>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The stand-in server and Safe, started for this test with auto-approve and the demo vault.
class SheetStandIn : public nettest::DemoStandIn {
public:
    using DemoStandIn::DemoStandIn;
    // The body the stand-in's Safe decrypts from the record's newest version.
    QString decryptedBody(const QString& id)
    {
        return control({{"cmd", "writes_state"}, {"id", id}}).value("body").toObject().value("note").toString();
    }
};

}  // namespace

TEST(SheetEndToEnd, TheDemoSpreadsheetIsShownEditedAndSavedForTheSafe)
{
    QTemporaryDir home;
    SheetStandIn standIn(home.filePath(QStringLiteral("config/Mirvanta")));
    ASSERT_TRUE(standIn.ok()) << "the stand-in server did not start";
    mvtest::DefaultsScope defaults;
    mvtest::LogCapture logs;
    MemorySecretStore memory;
    apptest::pointClientAt(standIn.endpoint(), memory);
    const auto dumpLogs = [&] { return logs.lines().join(QStringLiteral("\n")).toStdString(); };

    auto app = std::make_unique<MirvantaApp>();
    app->launch({});
    // The note kinds serve spreadsheets first, then Markdown notes.
    for (DetailTabType::Kind kind : {DetailTabType::Kind::note, DetailTabType::Kind::editNote, DetailTabType::Kind::newNote})
        DetailScreens::setFactory(kind, [](const DetailContentContext& c) -> DetailTabContentV* {
            if (DetailTabContentV* sheet = SheetScreens::make(c)) return sheet;
            return NoteScreens::make(c);
        });
    MainWindowView* main = app->window().contentView()->mainWindowView();
    WelcomeView* welcome = main->welcomeView();
    QTest::mouseClick(welcome->pairButton(), Qt::LeftButton);
    ASSERT_TRUE(welcome->pairingView());
    QTest::mouseClick(welcome->pairingView()->startButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return AppState::shared().isAuthenticated(); }, 20'000)) << dumpLogs();
    // Paired by auto-approval; from here the Safe answers each key release in its reply, as the
    // save's check of the server copy reads it in one request.
    standIn.control({{"cmd", "safe_mode"}, {"mode", "reply"}});
    NotesVM& notes = main->notes();
    ASSERT_TRUE(mvtest::runUntil([&] { return notes.hasLoadedListOnce(); }, 10'000)) << dumpLogs();

    // The demo spreadsheet opens read-only with its cells and its formula's result.
    main->notesScreen()->screenVM()->openNote(QStringLiteral("103"), false);
    DetailTabView* pane = main->notesScreen()->detailArea()->pane(PaneId::left);
    const auto detail = [&] { return qobject_cast<SheetDetailView*>(pane->content()); };
    ASSERT_TRUE(mvtest::runUntil([&] { return detail() && detail()->grid()->accessibleText(2, 1) == QStringLiteral("1620"); },
                                 15'000))
        << dumpLogs();
    EXPECT_EQ(detail()->grid()->accessibleText(0, 0), QStringLiteral("Rent"));
    EXPECT_TRUE(detail()->editButton()->isVisible());

    // Edit: the editor takes the tab; a cell typed into and saved.
    QTest::mouseClick(detail()->editButton(), Qt::LeftButton);
    const auto editor = [&] { return qobject_cast<SheetFormView*>(pane->content()); };
    ASSERT_TRUE(mvtest::runUntil([&] { return editor() != nullptr; }, 5'000));
    SheetFormVM& form = *editor()->formVM();
    // Opening the editor changes nothing: no unsaved mark, and the detail's refresh of the same
    // version is no news from the server.
    mvtest::runUntil([] { return false; }, 300);
    EXPECT_FALSE(form.hasUnsavedChanges());
    EXPECT_FALSE(notes.editingHasChanges(QStringLiteral("103")));
    EXPECT_TRUE(logs.lines().filter(QStringLiteral("updated from server")).isEmpty()) << dumpLogs();
    form.cellTapped(CellRef{1, 1});
    form.startInlineEdit(true, QStringLiteral("480"), std::nullopt);
    form.handleInlineCmd(SheetInlineEditCmd::commit);
    ASSERT_TRUE(mvtest::runUntil([&] { return form.edit().formulaResults().value(CellRef{2, 1}).num == 1680; }, 5'000));
    // Save draws its check mark beside the word, and the bar its symbols, not as font glyphs.
    QList<std::pair<QAbstractButton*, QString>> drawn{{editor()->saveButton(), QStringLiteral("Save")}};
    const QList<std::pair<const char*, QString>> bar{
        {"tabSettingsButton", QStringLiteral("Tab Settings")}, {"alignLeftButton", QStringLiteral("Align Left")},
        {"alignCenterButton", QStringLiteral("Align Center")}, {"alignRightButton", QStringLiteral("Align Right")},
        {"bgColorButton", QStringLiteral("Background Color")},
        {"undoButton", QStringLiteral("Undo (%1)").arg(NoteScreenLook::hint(u"⌘Z"))},
        {"redoButton", QStringLiteral("Redo (%1)").arg(NoteScreenLook::hint(u"⇧⌘Z"))},
        {"insertRowButton", QStringLiteral("Insert Row")}, {"deleteRowButton", QStringLiteral("Delete Row")},
        {"archiveRowButton", QStringLiteral("Archive Row")}};
    for (const auto& [objectName, name] : bar)
        drawn.append(std::pair<QAbstractButton*, QString>(editor()->toolButton(QString::fromLatin1(objectName)), name));
    EXPECT_EQ(mvtest::undrawnFaces(drawn).join(u'\n').toStdString(), "");
    QTest::mouseClick(editor()->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(mvtest::runUntil([&] { return detail() != nullptr; }, 15'000)) << "the saved edit returns to the detail\n"
                                                                              << dumpLogs();
    const std::optional<SheetData> stored = SheetData::fromJSON(standIn.decryptedBody(QStringLiteral("103")));
    ASSERT_TRUE(stored) << "the stand-in's Safe decrypts a sheet body";
    EXPECT_EQ(stored->cell(1, 1).inner().num(), 480);
    EXPECT_TRUE(mvtest::runUntil([&] { return detail()->grid()->accessibleText(2, 1) == QStringLiteral("1680"); }, 5'000));

    // The session's cache writes end before the client goes, as they do before a quit.
    bool settled = false;
    const auto settle = [](bool& done) -> QCoro::Task<void> {
        co_await LocalDecCache::shared().writesSettled();
        done = true;
    };
    auto settling = settle(settled);
    EXPECT_TRUE(mvtest::runUntil([&] { return settled; }, 5'000));
    app.reset();
    DetailScreens::reset();
    SecretStore::setShared(nullptr);
}
