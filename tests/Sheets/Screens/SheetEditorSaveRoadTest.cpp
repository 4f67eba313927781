// The spreadsheet editor's saves through its real screen against the stand-in server and Safe: a
// save whose screen goes while it travels still ends (and leaves the editor able to save again),
// text typed into a cell and not committed is saved or asked about, and a newer server version
// that does not read as a sheet is never written over.

#include "SheetEditorFixture.h"

#include "Sheets/Config/SheetConfigViews.h"
#include "Sheets/SheetCfgPanels.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetScreens.h"
#include "Sheets/Screens/SheetTabBarView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QTest>

namespace sheetscreenstest {
namespace {

class SheetEditorSaveRoadTest : public SheetEditorFixture {};

}  // namespace

TEST_F(SheetEditorSaveRoadTest, ASaveRunsToItsEndWhenItsScreenGoesMeanwhile)
{
    struct Case {
        const char* name;
        bool isNew;
    };
    for (const Case c : {Case{"existing sheet", false}, Case{"new sheet", true}}) {
        SCOPED_TRACE(c.name);
        const QString uuid = QStringLiteral("G1");
        if (c.isNew) {
            showNew(uuid);
            editor->titleField()->setFocus();
            QTest::keyClicks(editor->titleField(), QStringLiteral("Trip costs"));
        } else {
            showEdit(QStringLiteral("103"));
        }
        editor->formVM()->cellTapped(CellRef{0, 1});
        typeInValueField(QStringLiteral("1300"));
        QTest::keyClick(editor->valueField(), Qt::Key_Return);
        chord(u"⌘S");
        ASSERT_TRUE(editor->formVM()->isSaving());
        // Another tab is selected: the pane drops the screen while the save travels.
        editor.reset();
        QString id = QStringLiteral("103");
        if (c.isNew) {
            ASSERT_TRUE(driveUntil([&] { return !vm->hasNewNoteTab(uuid); }, 2'000)) << dump();
            ASSERT_TRUE(vm->detailTabs().last().noteData()) << "the new-sheet tab became the created sheet's";
            id = vm->detailTabs().last().noteData()->item.id;
        } else {
            ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(id); }, 2'000)) << dump();
        }
        EXPECT_EQ(vm->tabNoteData(id)->item.version, c.isNew ? 1 : 2);
        EXPECT_EQ(serverSheet(id)->cell(0, 1).inner().num(), 1300);
        EXPECT_FALSE(storedDraft(c.isNew ? newKey(uuid) : editKey(id))) << "the saved edit's draft is gone";

        // The editor opened again saves as before.
        showEdit(id);
        editor->formVM()->cellTapped(CellRef{0, 1});
        typeInValueField(QStringLiteral("1400"));
        QTest::keyClick(editor->valueField(), Qt::Key_Return);
        const int updates = asked("file_update");
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(id); }, 2'000)) << dump();
        EXPECT_EQ(asked("file_update") - updates, 1);
        EXPECT_EQ(serverSheet(id)->cell(0, 1).inner().num(), 1400);
        editor.reset();
    }
}

TEST_F(SheetEditorSaveRoadTest, TheSaveAfterArchivingOnOpenRunsToItsEndWhenTheScreenGoes)
{
    // A sheet whose opening archives a finished row saves itself at once.
    SheetData chores = SheetData::makeDefault(4, 2);
    chores.tabs[0].data[0][0] = SheetCellVal::text(QStringLiteral("Done"));
    chores.tabs[0].data[1][0] = SheetCellVal::text(QStringLiteral("Open"));
    chores.tabs[0].meta.autoArchive = SheetAutoArchive{0, SheetAutoArchiveCondType::valueEquals, QStringLiteral("Done")};
    put({sheetRecord(QStringLiteral("arc"), QStringLiteral("Chores"), *SheetData::toJSON(chores))});
    load();
    const int updates = asked("file_update");
    showEdit(QStringLiteral("arc"));
    ASSERT_TRUE(editor->formVM()->edit().isSaving()) << "the save after archiving travels";
    // Another tab is selected at once.
    editor.reset();
    ASSERT_TRUE(driveUntil([&] { return writesState(QStringLiteral("arc")).value("row").toObject().value("ver").toInt() == 2; },
                           2'000))
        << dump();
    ASSERT_TRUE(driveUntil([&] { return !vm->sheetEditSession(QStringLiteral("arc"), QStringLiteral("arc"), std::nullopt)->isSaving(); },
                           2'000))
        << "the session is not left saving";
    EXPECT_EQ(vm->editingBase().value(QStringLiteral("arc")).item.version, 2) << "the archived sheet is the edit's base";

    // The editor opened again saves the user's change on top.
    showEdit(QStringLiteral("arc"));
    editor->formVM()->cellTapped(CellRef{0, 1});
    typeInValueField(QStringLiteral("soon"));
    QTest::keyClick(editor->valueField(), Qt::Key_Return);
    chord(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("arc")); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_update") - updates, 2);
    EXPECT_EQ(serverSheet(QStringLiteral("arc"))->cell(0, 1).rawText(), QStringLiteral("soon"));
}

TEST_F(SheetEditorSaveRoadTest, TextTypedIntoACellIsSavedOrAskedAboutBeforeTheEditorCloses)
{
    struct Case {
        const char* name;
        bool inCell;         // the in-cell editor, else the value field
        const char16_t* key;  // the chord pressed with the text still in the editor
    };
    const Case cases[] = {{"value field, save", false, u"⌘S"},
                          {"in-cell editor, save", true, u"⌘S"},
                          {"value field, close", false, u"⌘E"},
                          {"in-cell editor, close", true, u"⌘E"}};
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;  // each case types into a row of its own
        const QString before = serverSheet(QStringLiteral("s2"))->cell(row, 0).rawText();
        showEdit(QStringLiteral("s2"));
        SheetFormVM& form = *editor->formVM();
        form.cellTapped(CellRef{row, 0});
        QApplication::processEvents();
        if (c.inCell) typeInCell(QStringLiteral("kiw"));
        else typeInValueField(QStringLiteral("kiw"));
        publishTyping();
        ASSERT_EQ(form.edit().sheet().cell(row, 0).rawText(), before) << "not committed yet";
        EXPECT_TRUE(form.hasUnsavedChanges()) << "typed text is an unsaved change";
        EXPECT_TRUE(vm->editingHasChanges(QStringLiteral("s2"))) << "the tab shows it unsaved";

        // The last key and the chord at once: in the in-cell editor, that key is not published yet.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("i"));
        const int updates = asked("file_update");
        chord(c.key);
        if (QString::fromUtf16(c.key) == QStringLiteral("⌘S")) {
            ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("s2")); }, 2'000)) << dump();
            EXPECT_EQ(asked("file_update") - updates, 1);
            EXPECT_EQ(serverSheet(QStringLiteral("s2"))->cell(row, 0).rawText(), QStringLiteral("kiwi"));
        } else {
            EXPECT_TRUE(vm->hasEditTab(QStringLiteral("s2"))) << "the editor stays for the question";
            auto* box = editor->findChild<QMessageBox*>();
            ASSERT_TRUE(box) << "the close question is asked";
            EXPECT_EQ(form.edit().sheet().cell(row, 0).rawText(), QStringLiteral("kiwi")) << "committed before the check";
            // Its Save saves the text.
            box->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
            ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("s2")); }, 2'000)) << dump();
            EXPECT_EQ(serverSheet(QStringLiteral("s2"))->cell(row, 0).rawText(), QStringLiteral("kiwi"));
        }
        editor.reset();
    }
}

TEST_F(SheetEditorSaveRoadTest, ANewerVersionThatIsNotASheetIsNeverWrittenOver)
{
    connect();
    showEdit(QStringLiteral("s2"));
    SheetFormVM& form = *editor->formVM();
    form.cellTapped(CellRef{1, 0});
    typeInValueField(QStringLiteral("plums"));
    QTest::keyClick(editor->valueField(), Qt::Key_Return);
    const QString unreadable = QStringLiteral("{\"tabs\": \"lost\"");
    const int pushed = int(diffs.size());
    remoteWrite(QStringLiteral("s2"), {{"body", QJsonObject{{"note", unreadable}}}}, true);
    ASSERT_TRUE(driveUntil([&] { return diffs.size() > pushed; }, 0));
    // The editor's tab takes the newer version in, one way or the other.
    const auto base = [&] { return vm->editingBase().value(QStringLiteral("s2")).item.version; };
    ASSERT_TRUE(driveUntil([&] { return !app.warningBanners.isEmpty() || base() > 1; }, 0)) << dump();
    // The pane hands the editor its tab as the view model now holds it.
    for (const DetailTabType& t : vm->detailTabs())
        if (t.itemId() == QStringLiteral("s2")) editor->updateTab(t);
    EXPECT_EQ(app.warningBanners,
              QStringList{"'Groceries' on the server cannot be read as a spreadsheet; your sheet is kept as a draft"});
    EXPECT_EQ(form.workingData()->item.version, 1) << "the edit's base stays";
    EXPECT_EQ(base(), 1);
    EXPECT_EQ(form.edit().sheet().cell(1, 0).rawText(), QStringLiteral("plums")) << "the local sheet stays";
    EXPECT_TRUE(form.hasUnsavedChanges());

    // Saving does not write over the unreadable version.
    chord(u"⌘S");
    driveUntil([&] { return !form.isSaving(); }, 2'000);
    EXPECT_EQ(writesState(QStringLiteral("s2")).value("body").toObject().value("note").toString(), unreadable);
    EXPECT_TRUE(vm->hasEditTab(QStringLiteral("s2"))) << "the editor stays with its sheet";
    EXPECT_EQ(form.edit().sheet().cell(1, 0).rawText(), QStringLiteral("plums"));
}

TEST_F(SheetEditorSaveRoadTest, TheSameVersionFetchedAgainChangesNothing)
{
    // Opening the editor: the detail tab's refresh brings the version the tab already shows.
    showEdit(QStringLiteral("s2"));
    const NoteData same = *vm->tabNoteData(QStringLiteral("s2"));
    vm->applyRemoteUpdate(QStringLiteral("s2"), same, false);
    for (const DetailTabType& t : vm->detailTabs())
        if (t.itemId() == QStringLiteral("s2")) editor->updateTab(t);
    driveUntil([] { return false; }, 1'000, 50);
    QApplication::processEvents();
    EXPECT_FALSE(editor->formVM()->hasUnsavedChanges());
    EXPECT_FALSE(vm->editingHasChanges(QStringLiteral("s2"))) << "the tab is not marked unsaved";
    EXPECT_TRUE(app.infoBanners.isEmpty()) << app.infoBanners.join(" | ").toStdString();
}

TEST_F(SheetEditorSaveRoadTest, AScreenShownAgainWhileASaveTravelsShowsItAndKeepsWhatIsTypedOnIt)
{
    struct Case {
        const char* name;
        bool isNew;
    };
    for (const Case c : {Case{"existing sheet", false}, Case{"new sheet", true}}) {
        SCOPED_TRACE(c.name);
        const QString uuid = QStringLiteral("G2");
        std::optional<DetailTabType> tab;
        QString title;
        if (c.isNew) {
            showNew(uuid);
            NewTabState s = NewTabState::fresh(true);
            s.uuid = uuid;
            tab = DetailTabType::newNote(s);
            editor->titleField()->setFocus();
            typeToWindow(QStringLiteral("Trip"));
            title = QStringLiteral("Trip");
        } else {
            showEdit(QStringLiteral("103"));
            tab = DetailTabType::editNote(*vm->tabNoteData(QStringLiteral("103")));
            title = editor->formVM()->title();
        }
        clickCell(0, 1);
        typeInValueField(QStringLiteral("1300"));
        QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
        const QString action = c.isNew ? QStringLiteral("file_add") : QStringLiteral("file_update");
        const int writes = asked(action);
        peer().holdAnswers(action);
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000)) << "the save did not reach the server";

        // Another tab is selected, then this one again: the pane drops the screen and builds a
        // new one for the tab.
        editor.reset();
        showScreen(*tab);
        EXPECT_TRUE(editor->formVM()->isSaving()) << "the tab's save is running";
        EXPECT_FALSE(editor->saveButton()->isEnabled());
        // Typed on the new screen: the title, and a cell's text not committed yet.
        editor->titleField()->setFocus();
        QTest::keyClick(editor->windowHandle(), Qt::Key_End);
        typeToWindow(QStringLiteral(" 2"));
        clickCell(1, 1);
        typeInValueField(QStringLiteral("77"));

        ASSERT_EQ(peer().releaseHeld(), 1);
        ASSERT_TRUE(driveUntil([&] { return !editor->formVM()->isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(asked(action) - writes, 1) << "the sheet was written once";
        const QString id = c.isNew ? editor->formVM()->workingData()->item.id : QStringLiteral("103");
        EXPECT_EQ(serverMetaTitle(id), title) << "the save sent what was there when it started";
        EXPECT_EQ(serverSheet(id)->cell(0, 1).inner().num(), 1300);
        EXPECT_TRUE(vm->hasEditTab(id)) << "the edit goes on: " << dump();
        EXPECT_EQ(editor->titleField()->text(), title + QStringLiteral(" 2"));
        EXPECT_EQ(editor->valueField()->text(), QStringLiteral("77")) << "the text not committed stays";
        EXPECT_TRUE(editor->formVM()->hasUnsavedChanges());
        const auto draft = storedDraft(editKey(id));
        ASSERT_TRUE(draft) << "what was typed is kept in the draft";
        EXPECT_EQ(draft->value("title").toString(), title + QStringLiteral(" 2"));

        // The next save writes what was typed on the new screen, once.
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(id); }, 2'000)) << dump();
        EXPECT_EQ(serverMetaTitle(id), title + QStringLiteral(" 2"));
        EXPECT_EQ(serverSheet(id)->cell(1, 1).rawText(), QStringLiteral("77"));
        editor.reset();
    }
}

TEST_F(SheetEditorSaveRoadTest, TextTypedIntoACellWhileASaveTravelsKeepsTheEditorOpen)
{
    struct Case {
        const char* name;
        bool inCell;  // the in-cell editor, else the value field
    };
    for (const Case c : {Case{"value field", false}, Case{"in-cell editor", true}}) {
        SCOPED_TRACE(c.name);
        const int row = c.inCell ? 1 : 3;
        showEdit(QStringLiteral("s2"));
        clickCell(row, 0);
        typeInValueField(QStringLiteral("kiwi"));
        QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
        peer().holdAnswers(QStringLiteral("file_update"));
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000));
        // Another cell (not the one Return moved to), and text typed into it without committing it. The save holds the
        // server client, so the editor's own short timers are moved on by hand.
        clickCell(row + 2, 0);
        if (c.inCell) {
            editor->grid()->setFocus();
            QApplication::processEvents();
            QTest::keyClick(editor->windowHandle(), 'p');
            ASSERT_TRUE(mvtest::runUntil([&] {
                clock->advance(0);
                return QApplication::focusWidget() == editor->grid()->inlineEditor();
            }));
            typeToWindow(QStringLiteral("lum"));
            clock->advance(SheetInlineCellEditor::publishDelayMs);
            QApplication::processEvents();
        } else {
            typeInValueField(QStringLiteral("plum"));
        }
        ASSERT_EQ(peer().releaseHeld(), 1);
        ASSERT_TRUE(driveUntil([&] { return !editor->formVM()->isSaving(); }, 2'000)) << dump();

        EXPECT_TRUE(vm->hasEditTab(QStringLiteral("s2"))) << "the editor stays with the typed text";
        EXPECT_TRUE(editor->formVM()->hasPendingCellText());
        EXPECT_EQ(serverSheet(QStringLiteral("s2"))->cell(row, 0).rawText(), QStringLiteral("kiwi"));
        EXPECT_NE(serverSheet(QStringLiteral("s2"))->cell(row + 2, 0).rawText(), QStringLiteral("plum"));
        // Saved next, it reaches its cell.
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("s2")); }, 2'000)) << dump();
        EXPECT_EQ(serverSheet(QStringLiteral("s2"))->cell(row + 2, 0).rawText(), QStringLiteral("plum"));
        editor.reset();
    }
}

TEST_F(SheetEditorSaveRoadTest, TheColumnPanelsInsertAndDeleteTakeTheTextTypedIntoACellWithIt)
{
    // s2's first tab: Item, Qty, Done, Time; row 1 is apples, 3.
    struct Case {
        const char* name;
        int panelCol;
        CellRef typed;
        const char* text;
        const char* action;
    };
    const Case cases[] = {{"insert after column A while typing in B", 0, {1, 1}, "42", "Insert Column After"},
                          {"delete column B while typing in A", 1, {1, 0}, "pears", "Delete Column"}};
    // The real column panel, as the application installs it.
    SheetConfigViews::registerFactories();
    const auto panels = qScopeGuard([] { SheetCfgPanels::setFactories({}, {}); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int cols = serverSheet(QStringLiteral("s2"))->activeColCount();
        showEdit(QStringLiteral("s2"));
        SheetFormVM& form = *editor->formVM();
        // The column's header opens its panel; a cell is clicked and typed into.
        form.colHeaderTapped(c.panelCol);
        QApplication::processEvents();
        clickCell(c.typed.row, c.typed.col);
        typeInValueField(QString::fromLatin1(c.text));
        ASSERT_TRUE(form.showColCfg());
        QAbstractButton* act = button(QString::fromLatin1(c.action));
        ASSERT_TRUE(act) << "no " << c.action << " in the panel";
        QTest::mouseClick(act, Qt::LeftButton);
        QApplication::processEvents();
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("s2")); }, 2'000)) << dump();
        const SheetData saved = *serverSheet(QStringLiteral("s2"));
        if (QByteArray(c.action) == "Delete Column") {
            EXPECT_EQ(saved.activeColCount(), cols - 1);
            EXPECT_EQ(saved.cell(1, 0).rawText(), QStringLiteral("pears")) << "the typed text reached its cell";
        } else {
            EXPECT_EQ(saved.activeColCount(), cols + 1);
            EXPECT_TRUE(saved.cell(1, 1).isEmpty()) << "the new column is empty";
            EXPECT_EQ(saved.cell(1, 2).rawText(), QStringLiteral("42")) << "the typed text moved with its cell";
            EXPECT_EQ(saved.cell(1, 0).rawText(), QStringLiteral("apples"));
        }
        editor.reset();
        vm->endEditing(QStringLiteral("s2"));
    }
}

TEST_F(SheetEditorSaveRoadTest, SelectingACellIsNoChangeAndSavingAnUnchangedSheetWritesNothing)
{
    // The demo sheet has two columns: a cell of the last one grows the table by a column.
    const int updates = asked("file_update");
    showEdit(QStringLiteral("103"));
    clickCell(0, 1);
    ASSERT_GT(editor->formVM()->edit().sheet().activeColCount(), 2) << "the table grew";
    EXPECT_FALSE(editor->formVM()->hasUnsavedChanges());
    EXPECT_FALSE(vm->editingHasChanges(QStringLiteral("103"))) << "the tab is not marked unsaved";
    // Back asks nothing and leaves the editor.
    chord(u"⌘E");
    EXPECT_FALSE(editor->findChild<QMessageBox*>()) << "nothing to ask about";
    EXPECT_FALSE(vm->hasEditTab(QStringLiteral("103")));
    editor.reset();

    // Save on a selection alone writes nothing and leaves the editor as a save does.
    showEdit(QStringLiteral("103"));
    clickCell(1, 1);
    chord(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("103")); }, 2'000)) << dump();
    driveUntil([] { return false; }, 200, 100);
    EXPECT_EQ(asked("file_update") - updates, 0);
    EXPECT_EQ(writesState(QStringLiteral("103")).value("row").toObject().value("ver").toInt(), 1);
    EXPECT_EQ(serverSheet(QStringLiteral("103"))->activeColCount(), 2);
    editor.reset();

    // A change then grows with the table, as typing near the edge does.
    showEdit(QStringLiteral("103"));
    clickCell(0, 1);
    typeInValueField(QStringLiteral("9"));
    chord(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(QStringLiteral("103")); }, 2'000)) << dump();
    EXPECT_EQ(asked("file_update") - updates, 1);
    EXPECT_EQ(serverSheet(QStringLiteral("103"))->cell(0, 1).rawText(), QStringLiteral("9"));
}

// Another device's version of the sheet reaches its tab while a cell is selected: the value
// field reads the selected cell again (nothing typed there is pending), so no later click writes
// the cell's old text over the other device's edit. Once with the screen gone while a save
// travels (the session alone takes the version), once with the screen shown all along.
TEST_F(SheetEditorSaveRoadTest, ANewerVersionUnderTheValueFieldIsReadAgainUnlessTheUserTyped)
{
    const QString id = QStringLiteral("103");
    // The other device's version: the newest the server holds, with the first cell renamed.
    const auto otherDevice = [&](const QString& firstCell) {
        otherDeviceSaves(id, [&](SheetData& sheet) { sheet.tabs[0].data[0][0] = SheetCellVal::text(firstCell); });
    };
    struct Case {
        const char* name;
        bool screenGoes;
    };
    for (const Case c : {Case{"screen shown all along", false}, Case{"screen gone while a save travels", true}}) {
        SCOPED_TRACE(c.name);
        const QString renamed = QStringLiteral("Mortgage %1").arg(int(c.screenGoes));
        showEdit(id);
        if (c.screenGoes) {
            clickCell(1, 1);
            typeInValueField(QStringLiteral("480"));
            QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
        }
        clickCell(0, 0);
        const QString before = editor->valueField()->text();
        if (c.screenGoes) {
            peer().holdAnswers(QStringLiteral("file_update"));
            chord(u"⌘S");
            ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000)) << "the save did not reach the server";
            editor.reset();  // another tab selected
        }
        otherDevice(renamed);
        if (c.screenGoes) showScreen(DetailTabType::editNote(*vm->tabNoteData(id)));
        SheetFormVM& form = *editor->formVM();
        ASSERT_EQ(form.edit().sheet().cell(0, 0).rawText(), renamed) << dump();
        EXPECT_EQ(editor->valueField()->text(), renamed) << "the field still holds " << before.toStdString();
        EXPECT_FALSE(form.hasPendingCellText()) << "the old text counts as typed";
        if (!c.screenGoes) {
            EXPECT_FALSE(vm->editingHasChanges(id)) << "the tab is marked unsaved with nothing typed";
        }

        clickCell(2, 0);
        EXPECT_EQ(form.edit().sheet().cell(0, 0).rawText(), renamed) << "the click wrote the old text back";
        if (c.screenGoes) {
            ASSERT_EQ(peer().releaseHeld(), 1);
            ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        }
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return !form.isSaving(); }, 2'000)) << dump();
        EXPECT_EQ(serverSheet(id)->cell(0, 0).rawText(), renamed) << "the save sent the old text";
        editor.reset();
    }
}

// Adding, deleting or choosing a sheet tab commits what was typed into its own cell first; the
// tab shown next starts with nothing pending, so a click there writes nothing into it.
TEST_F(SheetEditorSaveRoadTest, ATabAddedDeletedOrChosenStartsWithNothingPending)
{
    struct Case {
        const char* name;
        const char* typed;  // into the first cell's value field, not committed; null: nothing typed
    };
    for (const Case c : {Case{"a cell selected", nullptr}, Case{"text typed into it", "Lease"}}) {
        SCOPED_TRACE(c.name);
        showEdit(QStringLiteral("103"));
        SheetFormVM& form = *editor->formVM();
        clickCell(0, 0);
        if (c.typed) typeInValueField(QString::fromLatin1(c.typed));
        const QString first = c.typed ? QString::fromLatin1(c.typed) : QStringLiteral("Rent");

        QTest::mouseClick(editor->tabBar()->addButton(), Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_EQ(form.edit().sheet().tabs.size(), 2);
        EXPECT_EQ(form.edit().sheet().tabs[0].data[0][0].rawText(), first) << "the typed text reached its own cell";
        EXPECT_EQ(editor->valueField()->text(), QString()) << "the new tab shows the old cell's text";
        EXPECT_FALSE(form.hasPendingCellText());
        clickCell(0, 0);
        clickCell(1, 1);
        EXPECT_EQ(form.edit().sheet().tabs[1].data[0][0].rawText(), QString()) << "a click wrote into the new tab";

        // Back on the first tab, then the new one deleted from the strip: the first tab's cell
        // shows as it is.
        editor->tabBar()->vm()->selectTab(0);
        clickCell(0, 0);
        editor->tabBar()->vm()->requestDelete(1);
        editor->tabBar()->vm()->confirmDelete();
        QApplication::processEvents();
        EXPECT_EQ(form.edit().sheet().tabs.size(), 1);
        EXPECT_EQ(editor->valueField()->text(), form.edit().selectedCellText());
        EXPECT_FALSE(form.hasPendingCellText());
        editor.reset();
        vm->endEditing(QStringLiteral("103"));
    }
}

// A new sheet typed into while its creation travels becomes the sheet's edit tab; a newer version
// of it then reaches the editor once (one merge, one banner about it), not a second time through
// the view model's copy of the session.
TEST_F(SheetEditorSaveRoadTest, ANewSheetTurnedIntoItsEditTakesANewerVersionOnce)
{
    const QString uuid = QStringLiteral("M7");
    showNew(uuid);
    editor->titleField()->setFocus();
    typeToWindow(QStringLiteral("Trip"));
    clickCell(0, 0);
    typeInValueField(QStringLiteral("tent"));
    QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
    peer().holdAnswers(QStringLiteral("file_add"));
    chord(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000)) << "the save did not reach the server";
    clickCell(2, 0);
    typeInValueField(QStringLiteral("stove"));
    QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
    ASSERT_EQ(peer().releaseHeld(), 1);
    ASSERT_TRUE(driveUntil([&] { return !editor->formVM()->isSaving(); }, 2'000)) << dump();
    ASSERT_TRUE(editor->formVM()->workingData()) << "the new sheet was not created";
    const QString id = editor->formVM()->workingData()->item.id;
    ASSERT_TRUE(vm->hasEditTab(id)) << dump();
    // The pane shows the tab's new kind: the edit tab's screen comes, then the new sheet's goes.
    std::unique_ptr<SheetFormView> previous = std::move(editor);
    showScreen(DetailTabType::editNote(*vm->tabNoteData(id)));
    previous.reset();
    ASSERT_EQ(editor->formVM()->edit().sheet().cell(2, 0).rawText(), QStringLiteral("stove"));

    // Another device's version arrives as a push, down the road every newer version takes.
    connect();
    SheetData sheet = *serverSheet(id);
    sheet.tabs[0].data[1][1] = SheetCellVal::text(QStringLiteral("map"));
    // Each time the version is merged into the editor's sheet, a banner says how it went.
    const auto merges = [&] {
        return app.infoBanners.count(QStringLiteral("Content merged automatically")) +
               app.warningBanners.count(QStringLiteral("Conflict detected, please resolve manually"));
    };
    const qsizetype mergesBefore = merges();
    remoteWrite(id, {{"body", QJsonObject{{"note", *SheetData::toJSON(sheet)}}}}, true);
    ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value(id).item.version > 1; }, 0)) << dump();
    // The pane hands the editor its tab as the view model now holds it.
    for (const DetailTabType& t : vm->detailTabs())
        if (t.itemId() == id) editor->updateTab(t);
    QApplication::processEvents();
    SheetFormVM& form = *editor->formVM();
    EXPECT_EQ(form.edit().sheet().cell(1, 1).rawText(), QStringLiteral("map"));
    EXPECT_EQ(form.edit().sheet().cell(2, 0).rawText(), QStringLiteral("stove"));
    EXPECT_EQ(merges() - mergesBefore, 1) << "info: " << app.infoBanners.join(" | ").toStdString()
                                          << "\nwarnings: " << app.warningBanners.join(" | ").toStdString();
    editor.reset();
}

// Escape lets the selected cell go: the value field, disabled, is empty and shows its placeholder
// rather than the text of the cell let go, whether the field was only showing it or the user had
// typed into it (Escape there gives the typing up first).
TEST_F(SheetEditorSaveRoadTest, EscapeLeavesTheValueFieldEmptyWithItsPlaceholder)
{
    const QString id = QStringLiteral("103");
    struct Case {
        const char* name;
        const char* typed;  // into the value field before the Escapes; nothing when null
    };
    for (const Case c : {Case{"shown only", nullptr}, Case{"typed into", "B-field"}}) {
        SCOPED_TRACE(c.name);
        showEdit(id);
        clickCell(1, 1);
        const QString stored = editor->formVM()->edit().sheet().cell(1, 1).rawText();
        ASSERT_FALSE(stored.isEmpty()) << dump();
        if (c.typed) {
            typeInValueField(QString::fromLatin1(c.typed));
            press(Qt::Key_Escape);
        }
        ASSERT_TRUE(editor->grid()->hasFocus());
        press(Qt::Key_Escape);
        ASSERT_FALSE(editor->formVM()->selected());
        EXPECT_EQ(editor->cellRefLabel()->text(), QString());
        EXPECT_EQ(editor->valueField()->text(), QString()) << "the field still shows the cell let go";
        EXPECT_EQ(editor->valueField()->placeholderText(), QStringLiteral("Enter value"));
        EXPECT_FALSE(editor->valueField()->isEnabled());
        EXPECT_EQ(editor->formVM()->edit().sheet().cell(1, 1).rawText(), stored) << "Escape wrote the typing";
        // An arrow key brings the cell back, with its text.
        press(Qt::Key_Down);
        EXPECT_EQ(editor->valueField()->text(), editor->formVM()->edit().selectedCellText());
        editor.reset();
    }
}

}  // namespace sheetscreenstest
