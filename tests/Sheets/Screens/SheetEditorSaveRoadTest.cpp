// The spreadsheet editor's saves through its real screen against the stand-in server and Safe: a
// save whose screen goes while it travels still ends (and leaves the editor able to save again),
// text typed into a cell and not committed is saved or asked about, and a newer server version
// that does not read as a sheet is never written over.

#include "SheetScreensFixture.h"

#include "Platform/KeyMap.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Grid/SheetInlineCellEditor.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/Screens/SheetScreens.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace sheetscreenstest {
namespace {

class SheetEditorSaveRoadTest : public SheetScreensFixture {
protected:
    void TearDown() override
    {
        editor.reset();
        SheetScreensFixture::TearDown();
    }
    void showScreen(const DetailTabType& tab)
    {
        DetailContentContext c(tab);
        c.notesVM = vm.get();
        c.detailTabId = tab.id();
        c.onDismiss = [this] { ++dismissed; };
        c.onSavedAndClose = [this](const DetailTabType& t) { savedAndClosed << t; };
        editor.reset(qobject_cast<SheetFormView*>(SheetScreens::make(c, drafts.get())));
        ASSERT_TRUE(editor) << "no sheet editor for the tab";
        editor->resize(1000, 700);
        editor->show();
        QApplication::setActiveWindow(editor.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor.get()));
    }
    void showEdit(const QString& id)
    {
        openInTab(id);
        const NoteData d = *vm->tabNoteData(id);
        vm->switchTabToEdit(id, d);
        showScreen(DetailTabType::editNote(d));
    }
    void showNew(const QString& uuid)
    {
        NewTabState s = NewTabState::fresh(true);
        s.uuid = uuid;
        openTab(DetailTabType::newNote(s));
        showScreen(DetailTabType::newNote(s));
    }
    // A designed chord, pressed where the keyboard focus is.
    static void chord(const char16_t* designed)
    {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(designed));
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        QTest::keyClick(focus, Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
        QApplication::processEvents();
    }
    // Text typed into the selected cell's value field, not committed.
    void typeInValueField(const QString& text)
    {
        editor->valueField()->setFocus();
        QApplication::processEvents();
        editor->valueField()->selectAll();
        QTest::keyClicks(editor->valueField(), text);
        QApplication::processEvents();
    }
    // Text typed over the selected cell in the grid: the first key opens the in-cell editor,
    // which takes the focus on the next turn and the rest of the keys.
    void typeInCell(const QString& text)
    {
        editor->grid()->setFocus();
        QApplication::processEvents();
        QTest::keyClicks(editor->grid(), text.left(1));
        ASSERT_TRUE(driveUntil([&] { return QApplication::focusWidget() == editor->grid()->inlineEditor(); }, 0));
        QTest::keyClicks(editor->grid()->inlineEditor(), text.mid(1));
    }
    // The typing waiting in the in-cell editor reaches the editor's state.
    void publishTyping() { driveUntil([] { return false; }, SheetInlineCellEditor::publishDelayMs, 30); }

    std::unique_ptr<SheetFormView> editor;
};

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

}  // namespace sheetscreenstest
