// Another device's versions of a sheet meet its open editor through the real screen against the
// stand-in server and Safe: what they displace of the user's keeps the tab changed, makes leaving
// ask and stays one Undo away; a save answered after a newer version keeps that version as the
// edit's base; and text typed into a cell stays with its tab and cell, on the tab the user is on.

#include "SheetEditorFixture.h"

#include "Sheets/Grid/SheetArchiveGridView.h"
#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetTabBarView.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

#include <functional>

namespace sheetscreenstest {
namespace {

// "Groceries" (s2): the first tab, "Tasks", holds apples (B2 = 3) and pears; the second, "Later",
// is empty.
const QString kGroceries = QStringLiteral("s2");
// "Long list": one empty tab of 30 rows, long enough that an edit near its top grows nothing, so
// that the edit's only change is the one another version displaces.
const QString kLongList = QStringLiteral("big");

class SheetOtherDeviceTest : public SheetEditorFixture {
protected:
    SheetFormVM& form() const { return *editor->formVM(); }
    SheetCellVal cell(int tab, int row, int col) const { return form().edit().sheet().tabs[tab].data[row][col]; }
    // The value typed into a cell's value field and committed with Return.
    void enter(int row, int col, const QString& text)
    {
        clickCell(row, col);
        typeInValueField(text);
        QTest::keyClick(editor->valueField(), Qt::Key_Return);
        QApplication::processEvents();
    }
    // Apples' quantity changed here (1250) and on the other device (900), which archived its row
    // as well: the archived cell waits for the user's decision.
    void showArchivedCellDecision()
    {
        showEdit(kGroceries);
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
        enter(1, 1, QStringLiteral("1250"));
        otherDeviceSaves(kGroceries, [](SheetData& s) {
            s.tabs[0].data[1][1] = SheetCellVal::number(900);
            s.archiveRow(1);
        });
    }
    void answerQuestion(const char* buttonName) { answer(editor->closeQuestion(), buttonName); }
    // The question a save or leaving asks while decisions wait, answered with one of its buttons.
    void answerDecisions(const char* buttonName) { answer(editor->decisionQuestion(), buttonName); }
    void answer(QMessageBox* box, const char* buttonName)
    {
        ASSERT_TRUE(box) << "nothing asked";
        auto* b = box->findChild<QPushButton*>(QString::fromLatin1(buttonName));
        ASSERT_TRUE(b);
        b->click();
        QApplication::processEvents();
        // The question's window gives the keyboard back to the editor's.
        QApplication::setActiveWindow(editor.get());
        QApplication::processEvents();
    }
    // Where pears' row is on the first tab (-1: nowhere).
    static int pearsRow(const SheetData& s)
    {
        const QList<SheetRow>& rows = s.tabs[0].data;
        for (int r = 0; r < rows.size(); ++r)
            if (!rows[r].isEmpty() && rows[r][0].rawText() == QStringLiteral("pears")) return r;
        return -1;
    }
    // The row deleted with the toolbar's Delete Row and its question.
    void deleteRowFromToolbar(int row)
    {
        clickCell(row, 0);
        QTest::mouseClick(editor->toolButton(QStringLiteral("deleteRowButton")), Qt::LeftButton);
        QApplication::processEvents();
        QAbstractButton* yes = nullptr;
        for (QMessageBox* box : editor->findChildren<QMessageBox*>())
            for (QAbstractButton* b : box->buttons())
                if (box->isVisible() && b->text() == QStringLiteral("Delete")) yes = b;
        ASSERT_TRUE(yes) << "no question for the row";
        yes->click();
        QApplication::processEvents();
        QApplication::setActiveWindow(editor.get());
        QApplication::processEvents();
    }
    void leaveEdit(const QString& id)
    {
        editor.reset();
        vm->endEditing(id);
    }
};

}  // namespace

// The user's value of a cell loses to the other device's (which reached the open editor, or which
// the user's save met on the server): until the user decides, the tab counts as changed and
// leaving asks first, as with any unsaved change; the value is still there to take back.
TEST_F(SheetOtherDeviceTest, LeavingWhileTheUserValueWaitsInAConflictAsksFirst)
{
    struct Case {
        const char* name;
        bool metBySave;
    };
    int n = 0;
    for (const Case c : {Case{"a version merged into the open editor", false}, Case{"a version the save meets", true}}) {
        SCOPED_TRACE(c.name);
        const double mine = 1500 + n, theirs = 1400 + n;
        ++n;
        showEdit(kLongList);
        enter(1, 1, QString::number(mine));
        ASSERT_EQ(cell(0, 1, 1), SheetCellVal::number(mine));
        const auto theirVersion = [theirs](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(theirs); };
        if (c.metBySave) {
            SheetData sheet = *serverSheet(kLongList);
            theirVersion(sheet);
            const qint64 ver = remoteWrite(kLongList, {{"body", QJsonObject{{"note", *SheetData::toJSON(sheet)}}}});
            chord(u"⌘S");
            // The refused save brings the newer version to the tab, and the pane to the editor.
            ASSERT_TRUE(driveUntil([&] { return vm->editingBase().value(kLongList).item.version == ver; }, 2'000)) << dump();
            handTabToEditor(kLongList);
            ASSERT_TRUE(driveUntil([&] { return !form().isSaving(); }, 2'000)) << dump();
        } else {
            otherDeviceSaves(kLongList, theirVersion);
        }
        ASSERT_EQ(cell(0, 1, 1), SheetCellVal::number(theirs)) << dump();
        ASSERT_TRUE(form().edit().cellConflictAt(1, 1)) << "the cell offers the user's value";
        // The draft the change schedules has been written meanwhile.
        clock->advance(SheetFormVM::sheetDraftDelayMs);
        QApplication::processEvents();
        EXPECT_TRUE(form().hasUnsavedChanges());
        EXPECT_TRUE(vm->editingHasChanges(kLongList)) << "the tab lost its unsaved mark";
        EXPECT_TRUE(editor->saveButton()->isEnabled());

        clickCell(1, 1);
        chord(u"⌘E");
        EXPECT_FALSE(editor->closeQuestion()) << "the plain question, which names nothing";
        ASSERT_TRUE(editor->decisionQuestion()) << "the editor was left without a question";
        EXPECT_TRUE(vm->hasEditTab(kLongList));
        answerDecisions("sheetDecideReview");
        ASSERT_TRUE(form().selectedConflict());
        // Review leaves the keyboard in the grid, on the decision's cell: the arrow keys move
        // from it.
        EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(editor->grid()));
        EXPECT_TRUE(form().gridFocused());
        {
            const std::optional<CellRef> at = form().edit().selectedCell();
            ASSERT_TRUE(at);
            QTest::keyClick(editor->windowHandle(), Qt::Key_Down);
            QApplication::processEvents();
            EXPECT_EQ(form().edit().selectedCell(), (CellRef{at->row + 1, at->col})) << "Down after Review did not move";
            QTest::keyClick(editor->windowHandle(), Qt::Key_Up);
            QApplication::processEvents();
        }
        QTest::mouseClick(editor->useMyValueButton(), Qt::LeftButton);
        clickCell(1, 1);
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kLongList); }, 2'000)) << dump();
        EXPECT_EQ(serverSheet(kLongList)->cell(1, 1), SheetCellVal::number(mine));
        editor.reset();
    }
}

// What the other device's version displaced of the user's (here the first tab's name and a cell)
// comes back with one Undo: after the edit's draft is restored onto a newer version as the editor
// opens, and after yet another version reaches the open editor.
TEST_F(SheetOtherDeviceTest, OneUndoBringsBackWhatAnotherVersionDisplaced)
{
    const auto mine = [](SheetData& s) {
        s.tabs[0].name = QStringLiteral("Shopping");
        s.tabs[0].data[1][1] = SheetCellVal::number(500);
    };
    // The other device's name and value differ from case to case: each case starts from the
    // version the one before left on the server.
    QString theirName;
    double theirValue = 0;
    const auto theirs = [&](SheetData& s) {
        s.tabs[0].name = theirName;
        s.tabs[0].data[1][1] = SheetCellVal::number(theirValue);
    };
    struct Case {
        const char* name;
        const char* theirName;
        double theirValue;
        std::function<void()> meet;
        bool plums;  // a later version filled A4 as well
    };
    const Case cases[] = {
        {"a draft restored onto a newer version", "Errands", 600,
         [&] {
             const SheetData base = *serverSheet(kLongList);
             SheetData local = base;
             mine(local);
             storeEditDraft(kLongList, writesState(kLongList).value("row").toObject().value("ver").toInt(),
                            QStringLiteral("Long list"), *SheetData::toJSON(base), QStringLiteral("Long list"),
                            *SheetData::toJSON(local), {}, {}, true);
             SheetData other = base;
             theirs(other);
             remoteWrite(kLongList, {{"body", QJsonObject{{"note", *SheetData::toJSON(other)}}}});
             ASSERT_TRUE(load(false).ok);
             openInTab(kLongList);
             vm->switchTabToEdit(kLongList, *vm->tabNoteData(kLongList));
             showScreen(DetailTabType::editNote(*vm->tabNoteData(kLongList)));
         },
         false},
        {"the next version in the open editor", "Chores", 700,
         [&] {
             showEdit(kLongList);
             form().edit().renameTab(0, QStringLiteral("Shopping"));
             enter(1, 1, QStringLiteral("500"));
             otherDeviceSaves(kLongList, theirs);
             otherDeviceSaves(kLongList, [](SheetData& s) { s.tabs[0].data[3][0] = SheetCellVal::text(QStringLiteral("plums")); });
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theirName = QString::fromLatin1(c.theirName);
        theirValue = c.theirValue;
        c.meet();
        if (HasFatalFailure()) return;
        ASSERT_EQ(form().edit().sheet().tabs[0].name, theirName) << dump();
        ASSERT_EQ(cell(0, 1, 1), SheetCellVal::number(theirValue));
        EXPECT_TRUE(form().hasUnsavedChanges());
        ASSERT_TRUE(editor->toolButton(QStringLiteral("undoButton"))->isEnabled()) << "nothing to undo";

        QTest::mouseClick(editor->toolButton(QStringLiteral("undoButton")), Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(form().edit().sheet().tabs[0].name, QStringLiteral("Shopping"));
        EXPECT_EQ(cell(0, 1, 1), SheetCellVal::number(500));
        if (c.plums) {
            EXPECT_EQ(cell(0, 3, 0), SheetCellVal::text(QStringLiteral("plums"))) << "the later version stays";
        }
        EXPECT_TRUE(form().hasUnsavedChanges());
        leaveEdit(kLongList);
    }
}

// The user's save is answered only after another device's newer version (written on top of it)
// has reached the editor: that version stays the edit's base, so none of its cells counts as the
// user's change, the save leaves the editor, and the tab shows that version.
TEST_F(SheetOtherDeviceTest, ASaveAnsweredAfterANewerVersionKeepsThatVersionAsTheBase)
{
    showEdit(kGroceries);
    enter(1, 0, QStringLiteral("kiwi"));
    peer().holdAnswers(QStringLiteral("file_update"));
    chord(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return peer().heldCount() == 1; }, 2'000)) << "the save did not reach the server";
    const qint64 ver =
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[3][0] = SheetCellVal::text(QStringLiteral("plums")); });
    ASSERT_EQ(cell(0, 3, 0), SheetCellVal::text(QStringLiteral("plums")));
    ASSERT_EQ(peer().releaseHeld(), 1);
    ASSERT_TRUE(driveUntil([&] { return !form().isSaving(); }, 2'000)) << dump();

    EXPECT_FALSE(vm->hasEditTab(kGroceries)) << "the other device's cells count as the user's changes";
    const std::optional<NoteData> shown = vm->tabNoteData(kGroceries);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->item.version, ver) << "the tab went back to the version the save wrote";
    const std::optional<SheetData> sheet = SheetData::fromJSON(shown->content);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->cell(1, 0).rawText(), QStringLiteral("kiwi"));
    EXPECT_EQ(sheet->cell(3, 0).rawText(), QStringLiteral("plums"));
}

// The other device saves while it is on the second tab, "Later", with its B2 changed: the user
// stays on "Tasks", and what the user typed into Tasks!B2 and had not committed goes there when
// the cell is left, never into Later!B2.
TEST_F(SheetOtherDeviceTest, TextTypedIntoACellStaysWithItsTabWhenAnotherVersionArrives)
{
    struct Case {
        const char* name;
        const char* typed;  // null: nothing typed
        bool inCell;        // the in-cell editor, else the value field
    };
    // The last case saves nothing: the server's sheet then stays on the other device's tab.
    const Case cases[] = {{"the value field", "99", false}, {"the in-cell editor", "98", true}, {"nothing typed", nullptr, false}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString later = QString::number(7 + n++);
        showEdit(kGroceries);
        ASSERT_EQ(form().edit().sheet().activeIdx(), 0);
        const SheetCellVal before = cell(0, 1, 1);
        clickCell(1, 1);
        typeUncommitted(c.typed, c.inCell);
        otherDeviceSaves(kGroceries, [&](SheetData& s) {
            s.activeTabIdx = 1;
            s.tabs[1].data[1][1] = SheetCellVal::text(later);
        });
        ASSERT_EQ(cell(1, 1, 1).rawText(), later) << dump();
        EXPECT_EQ(form().edit().sheet().activeIdx(), 0) << "the other device's version moved the user to its tab";
        EXPECT_EQ(editor->tabBar()->vm()->activeIdx(), 0);
        if (!c.typed) {
            EXPECT_FALSE(form().hasUnsavedChanges()) << "staying on one's tab is no change";
        }

        clickCell(2, 0);
        EXPECT_EQ(cell(1, 1, 1).rawText(), later) << "the typed text went into the other tab";
        if (!c.typed) {
            EXPECT_EQ(cell(0, 1, 1), before);
            leaveEdit(kGroceries);
            continue;
        }
        EXPECT_EQ(cell(0, 1, 1).rawText(), QString::fromLatin1(c.typed));
        chord(u"⌘S");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        const SheetData saved = *serverSheet(kGroceries);
        EXPECT_EQ(saved.tabs[0].data[1][1].rawText(), QString::fromLatin1(c.typed));
        EXPECT_EQ(saved.tabs[1].data[1][1].rawText(), later);
        editor.reset();
    }
}

// Another device inserts, deletes or archives rows while the user types into a cell of the open
// editor: the selection and the text typed (not yet committed) stay with the cell's record, not
// its place; a row the other device took away while it was typed into stays, with the text, as a
// conflict; one it archived carries the text into the archive.
TEST_F(SheetOtherDeviceTest, TextTypedIntoACellFollowsItsRowThroughAnotherDevicesRows)
{
    enum class Theirs { insertAbove, deleteTyped, archiveTyped };
    struct Case {
        const char* name;
        const char* typed;  // null: nothing typed
        bool inCell;
        Theirs theirs;
        bool instant = false;  // the version comes before the in-cell editor hands the typing over
        bool decisionWaits = false;  // apples' quantity waits for a decision meanwhile
    };
    const Case cases[] = {
        {"the value field, a row inserted above", "11", false, Theirs::insertAbove},
        {"the in-cell editor, a row inserted above", "12", true, Theirs::insertAbove},
        {"nothing typed, a row inserted above", nullptr, false, Theirs::insertAbove},
        {"the value field, its row deleted", "13", false, Theirs::deleteTyped},
        {"the value field, its row deleted while a decision waits", "18", false, Theirs::deleteTyped, false, true},
        {"the in-cell editor, its row deleted", "14", true, Theirs::deleteTyped},
        {"the value field, its row archived", "15", false, Theirs::archiveTyped},
        {"the in-cell editor, its row archived", "16", true, Theirs::archiveTyped},
        {"the in-cell editor, its row archived an instant after the typing", "17", true, Theirs::archiveTyped, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString inserted = QStringLiteral("plums %1").arg(++n);
        showEdit(kGroceries);
        // Each case starts from the first version's rows, with nothing archived.
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
        if (c.decisionWaits) {
            enter(1, 1, QStringLiteral("1250"));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(900); });
            ASSERT_TRUE(form().edit().cellConflictAt(1, 1));
        }
        // The user types into pears' row.
        const SheetRow pears = form().edit().sheet().tabs[0].data[2];
        ASSERT_NE(pears[0].kind(), SheetCellVal::Kind::empty) << dump();
        clickCell(2, 1);
        if (c.instant) typeInCell(QString::fromLatin1(c.typed));
        else typeUncommitted(c.typed, c.inCell);
        otherDeviceSaves(kGroceries, [&](SheetData& s) {
            QList<SheetRow>& rows = s.tabs[0].data;
            if (c.theirs == Theirs::deleteTyped) {
                rows.removeAt(2);
            } else if (c.theirs == Theirs::archiveTyped) {
                s.archiveRow(2);
            } else {
                SheetRow plums(rows[0].size());
                plums[0] = SheetCellVal::text(inserted);
                rows.insert(1, plums);
            }
        });
        if (c.theirs == Theirs::archiveTyped) {
            // The record is in the archive now: the text goes with it, and into no other row. The
            // in-cell editor does not stay open over the cell that took the record's place, where
            // typing on would write into another record.
            EXPECT_FALSE(editor->grid()->inlineEditor()->isVisible()) << "still typing into the archived record's place";
            typeToWindow(QStringLiteral("0"));
            QTest::keyClick(editor->windowHandle(), Qt::Key_Return);
            QApplication::processEvents();
            EXPECT_NE(cell(0, 2, 1).rawText(), QString::fromLatin1(c.typed) + u'0') << "typing on went into another record";
            clickCell(0, 0);
            const SheetTab& tab = form().edit().sheet().tabs[0];
            for (const SheetRow& row : tab.data)
                EXPECT_NE(row.value(1).rawText(), QString::fromLatin1(c.typed)) << "the typed text went into another row";
            const QList<SheetRow> archive = tab.archive.value_or(QList<SheetRow>());
            ASSERT_EQ(archive.size(), 1) << dump();
            EXPECT_EQ(archive[0].value(0), pears[0]);
            EXPECT_EQ(archive[0].value(1).rawText(), QString::fromLatin1(c.typed)) << "the archived record lost the text";
            chord(u"⌘S");
            ASSERT_FALSE(editor && editor->decisionQuestion()) << "an archived record asks for no decision";
            ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
            const SheetData saved = *serverSheet(kGroceries);
            ASSERT_EQ(saved.tabs[0].archive.value_or(QList<SheetRow>()).size(), 1);
            EXPECT_EQ(saved.tabs[0].archive->at(0).value(1).rawText(), QString::fromLatin1(c.typed));
            editor.reset();
            continue;
        }
        const bool deleted = c.theirs == Theirs::deleteTyped;
        const int pearsAt = deleted ? 2 : 3;
        if (!deleted) {
            ASSERT_EQ(cell(0, 1, 0).rawText(), inserted) << dump();
            ASSERT_EQ(form().edit().selectedCell(), (CellRef{pearsAt, 1})) << "the selection stayed at its place";
        }
        if (!c.typed) {
            EXPECT_EQ(editor->valueField()->text(), cell(0, pearsAt, 1).rawText());
            leaveEdit(kGroceries);
            editor.reset();
            continue;
        }
        clickCell(0, 0);
        EXPECT_EQ(cell(0, pearsAt, 0), pears[0]) << dump();
        EXPECT_EQ(cell(0, pearsAt, 1).rawText(), QString::fromLatin1(c.typed)) << "the typed text left its row";
        if (deleted) {
            EXPECT_TRUE(form().hasUnsavedChanges());
        } else {
            EXPECT_NE(cell(0, 2, 1).rawText(), QString::fromLatin1(c.typed)) << "the typed text went into the row below";
        }
        chord(u"⌘S");
        // The row kept against the other device's deletion waits for the user: kept here.
        if (deleted) answerDecisions("sheetDecideMine");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        const SheetData saved = *serverSheet(kGroceries);
        EXPECT_EQ(saved.tabs[0].data[pearsAt][0], pears[0]);
        EXPECT_EQ(saved.tabs[0].data[pearsAt][1].rawText(), QString::fromLatin1(c.typed));
        if (c.decisionWaits) {
            EXPECT_EQ(saved.tabs[0].data[1][1], SheetCellVal::number(1250));
        }
        editor.reset();
    }
}

// What the other device's version leaves to the user to decide (a cell both changed, pears' row
// deleted on one side and changed on the other) makes a save, and leaving, ask about it by name
// instead of writing the other device's side unasked; the user's answer decides what is stored.
TEST_F(SheetOtherDeviceTest, ASaveOrLeavingWithDecisionsWaitingAsksAboutThemByName)
{
    enum class Meet { cell, rowDeletedThere, rowDeletedHere };
    struct Case {
        const char* name;
        Meet meet;
        bool leave;  // ⌘E; otherwise ⌘S
        const char* answer;
        const char* named;   // a line of the question
        QString pearsQty;    // pears' stored quantity, empty: no pears row stored
        double applesQty;
    };
    const Case cases[] = {
        {"a cell, saved, mine", Meet::cell, false, "sheetDecideMine", "Tasks, B2: your value 1250, the other device's 900", "5", 1250},
        {"a cell, left, theirs", Meet::cell, true, "sheetDecideTheirs", "Tasks, B2: your value 1250, the other device's 900", "5", 900},
        {"a row deleted there, saved, mine", Meet::rowDeletedThere, false, "sheetDecideMine",
         "Tasks, Row %1: changed here, deleted on another device", "50", 3},
        {"a row deleted there, left, theirs", Meet::rowDeletedThere, true, "sheetDecideTheirs",
         "Tasks, Row %1: changed here, deleted on another device", "", 3},
        {"a row deleted here, saved, mine", Meet::rowDeletedHere, false, "sheetDecideMine",
         "Tasks, Row %1: deleted here, changed on another device", "", 3},
        {"a row deleted here, left, theirs", Meet::rowDeletedHere, true, "sheetDecideTheirs",
         "Tasks, Row %1: deleted here, changed on another device", "7", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showEdit(kGroceries);
        // Each case starts from the rows of the first version (the case before stored its own).
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data = typedSheet().tabs[0].data; });
        ASSERT_FALSE(form().hasUnsavedChanges());
        std::function<void(SheetData&)> theirs;
        switch (c.meet) {
        case Meet::cell:
            enter(1, 1, QStringLiteral("1250"));
            theirs = [](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(900); };
            break;
        case Meet::rowDeletedThere:
            enter(2, 1, QStringLiteral("50"));
            theirs = [](SheetData& s) { s.tabs[0].data.removeAt(2); };
            break;
        case Meet::rowDeletedHere:
            ASSERT_NO_FATAL_FAILURE(deleteRowFromToolbar(2));
            theirs = [](SheetData& s) { s.tabs[0].data[2][1] = SheetCellVal::number(7); };
            break;
        }
        const qint64 theirVer = otherDeviceSaves(kGroceries, theirs);
        ASSERT_TRUE(form().edit().holdsDisplacedValues()) << dump();

        chord(c.leave ? u"⌘E" : u"⌘S");
        ASSERT_FALSE(editor->closeQuestion()) << "the plain question, which names nothing";
        ASSERT_TRUE(editor->decisionQuestion()) << "nothing asked about what waits";
        // Where the merge put pears' row among the empty rows is the merge's to say.
        const QString named = c.meet == Meet::cell ? QString::fromUtf8(c.named)
                                                   : QString::fromUtf8(c.named).arg(pearsRow(form().edit().sheet()) + 1);
        EXPECT_TRUE(editor->decisionQuestion()->text().contains(named))
            << editor->decisionQuestion()->text().toStdString();
        EXPECT_EQ(editor->decisionQuestion()->findChild<QPushButton*>(QStringLiteral("sheetDecideDontSave")) != nullptr, c.leave);
        EXPECT_EQ(writesState(kGroceries).value("row").toObject().value("ver").toInt(), theirVer) << "written unasked";
        for (QPushButton* b : editor->decisionQuestion()->findChildren<QPushButton*>())
            EXPECT_FALSE(b->accessibleName().isEmpty()) << b->objectName().toStdString();
        answerDecisions(c.answer);
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        const SheetData stored = *serverSheet(kGroceries);
        EXPECT_EQ(stored.tabs[0].data[1][1], SheetCellVal::number(c.applesQty));
        const int pearsStored = pearsRow(stored);
        EXPECT_EQ(pearsStored >= 0, !c.pearsQty.isEmpty());
        if (pearsStored >= 0) {
            EXPECT_EQ(stored.tabs[0].data[pearsStored][1].rawText(), c.pearsQty);
        }
        editor.reset();
    }
}

// A row deleted on one side and changed on the other stays in the grid, marked, with its two
// choices on the bar of a selected cell of it; the user's own deletion keeps the tab changed, and
// Undo does not take the row (and its decision) away again.
TEST_F(SheetOtherDeviceTest, ARowDeletedOnOneSideAndChangedOnTheOtherIsMarkedUntilTheUserDecides)
{
    struct Case {
        const char* name;
        bool deletedHere;
        bool keep;
    };
    for (const Case& c : {Case{"deleted there, kept", false, true}, Case{"deleted there, deleted", false, false},
                          Case{"deleted here, kept", true, true}, Case{"deleted here, deleted", true, false}}) {
        SCOPED_TRACE(c.name);
        showEdit(kGroceries);
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data = typedSheet().tabs[0].data; });
        if (c.deletedHere) {
            ASSERT_NO_FATAL_FAILURE(deleteRowFromToolbar(2));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[2][1] = SheetCellVal::number(7); });
        } else {
            enter(2, 1, QStringLiteral("50"));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data.removeAt(2); });
        }
        const int at = pearsRow(form().edit().sheet());
        ASSERT_GE(at, 2) << dump();
        const QString rowName = QStringLiteral("Row %1").arg(at + 1);
        // Marked in the grid, and the edit counts as changed.
        EXPECT_EQ(SheetGridView::inputsFrom(form().edit()).conflictRows, QSet<int>{at});
        clock->advance(SheetFormVM::sheetDraftDelayMs);
        QApplication::processEvents();
        EXPECT_TRUE(form().hasUnsavedChanges());
        EXPECT_TRUE(vm->editingHasChanges(kGroceries)) << "the tab lost its unsaved mark";
        EXPECT_FALSE(editor->toolButton(QStringLiteral("undoButton"))->isEnabled()) << "Undo would take the decision away";
        clickCell(at, 0);
        ASSERT_TRUE(editor->lineBar()->isVisible()) << "no choice offered on the row";
        EXPECT_FALSE(editor->conflictBar()->isVisible());
        QAbstractButton* keep = button(QStringLiteral("Keep ") + rowName);
        QAbstractButton* drop = button(QStringLiteral("Delete ") + rowName);
        ASSERT_TRUE(keep && drop);
        clickCell(1, 0);
        EXPECT_FALSE(editor->lineBar()->isVisible()) << "the bar shows on another row";
        clickCell(at, 0);
        QTest::mouseClick(c.keep ? keep : drop, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_EQ(pearsRow(form().edit().sheet()) >= 0, c.keep);
        EXPECT_TRUE(form().edit().lineConflicts().isEmpty());
        EXPECT_TRUE(SheetGridView::inputsFrom(form().edit()).conflictRows.isEmpty());
        chord(u"⌘S");
        ASSERT_FALSE(editor && editor->decisionQuestion()) << "decided, yet asked again";
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        const SheetData stored = *serverSheet(kGroceries);
        EXPECT_EQ(pearsRow(stored) >= 0, c.keep);
        if (c.keep && pearsRow(stored) >= 0) {
            EXPECT_EQ(stored.tabs[0].data[pearsRow(stored)][1], SheetCellVal::number(c.deletedHere ? 7 : 50));
        }
        editor.reset();
    }
}

// The other device deletes the quantities' column while pears' quantity was typed here: the
// column stays, marked, and its bar deletes it, which the save stores.
TEST_F(SheetOtherDeviceTest, AColumnDeletedOnAnotherDeviceWhileTypedIntoIsMarkedUntilDeleted)
{
    showEdit(kGroceries);
    const int cols = form().edit().sheet().activeColCount();
    enter(2, 1, QStringLiteral("50"));
    otherDeviceSaves(kGroceries, [](SheetData& s) { s.deleteColAdjustingMerges(1); });
    ASSERT_EQ(form().edit().sheet().activeColCount(), cols) << dump();
    EXPECT_EQ(cell(0, 2, 1), SheetCellVal::number(50));
    EXPECT_EQ(SheetGridView::inputsFrom(form().edit()).conflictCols, QSet<int>{1});
    EXPECT_TRUE(editor->grid()->accessibleText(1, 1).contains(QStringLiteral("its column was deleted")));
    clickCell(1, 1);
    ASSERT_TRUE(editor->lineBar()->isVisible());
    QAbstractButton* drop = button(QStringLiteral("Delete Column B"));
    ASSERT_TRUE(drop && button(QStringLiteral("Keep Column B")));
    QTest::mouseClick(drop, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(form().edit().sheet().activeColCount(), cols - 1);
    EXPECT_FALSE(form().edit().holdsDisplacedValues());
    chord(u"⌘S");
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
    EXPECT_EQ(serverSheet(kGroceries)->activeColCount(), cols - 1);
    EXPECT_EQ(serverSheet(kGroceries)->cell(0, 1).rawText(), QStringLiteral("Done"));
}

// The user deletes the tab "Later" while the other device fills one of its cells: the tab comes
// back, marked on the strip and read out as such, and its bar keeps it or deletes it.
TEST_F(SheetOtherDeviceTest, ATabDeletedHereAndChangedThereIsMarkedUntilTheUserDecides)
{
    for (const bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "kept" : "deleted");
        showEdit(kGroceries);
        otherDeviceSaves(kGroceries, [](SheetData& s) {
            s.tabs[0].data = typedSheet().tabs[0].data;
            if (s.tabs.size() < 2) s.tabs << typedSheet().tabs[1];
            s.tabs[1].data = typedSheet().tabs[1].data;
        });
        ASSERT_EQ(form().edit().sheet().tabs.size(), 2);
        form().deleteTab(1);
        ASSERT_EQ(form().edit().sheet().tabs.size(), 1);
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[1].data[0][0] = SheetCellVal::text(QStringLiteral("later")); });
        ASSERT_EQ(form().edit().sheet().tabs.size(), 2) << dump();
        EXPECT_TRUE(form().hasUnsavedChanges());
        EXPECT_FALSE(editor->toolButton(QStringLiteral("undoButton"))->isEnabled()) << "Undo would take the decision away";
        const QList<QToolButton*> strip = editor->tabBar()->tabButtons();
        ASSERT_EQ(strip.size(), 2);
        EXPECT_EQ(strip[1]->accessibleName(), QStringLiteral("Later"));
        EXPECT_EQ(strip[1]->accessibleDescription(), QStringLiteral("Waits for your decision: deleted on one device and changed on the other"));
        EXPECT_EQ(strip[0]->accessibleName(), QStringLiteral("Tasks"));
        QTest::mouseClick(strip[1], Qt::LeftButton);
        QApplication::processEvents();
        ASSERT_TRUE(editor->lineBar()->isVisible()) << "the tab offers no choice";
        QAbstractButton* choice = button(keep ? QStringLiteral("Keep Tab") : QStringLiteral("Delete Tab"));
        ASSERT_TRUE(choice);
        QTest::mouseClick(choice, Qt::LeftButton);
        QApplication::processEvents();
        EXPECT_FALSE(form().edit().holdsDisplacedValues());
        EXPECT_EQ(form().edit().sheet().tabs.size(), keep ? 2 : 1);
        chord(u"⌘S");
        ASSERT_FALSE(editor && editor->decisionQuestion()) << "decided, yet asked again";
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        EXPECT_EQ(serverSheet(kGroceries)->tabs.size(), keep ? 2 : 1);
        editor.reset();
    }
}

// The client stops (the system ends it) while a decision waits, and starts again: the decision
// is marked again on the same record, still counts as a change, and the user's choice is what
// the save stores. The same holds where yet another version was saved meanwhile.
TEST_F(SheetOtherDeviceTest, ADecisionWaitingWhenTheClientStopsWaitsAgainAfterARestart)
{
    enum class Meet { cell, rowDeletedThere, rowDeletedHere, columnDeletedThere, tabDeletedHere, tabRenamedBoth };
    struct Case {
        const char* name;
        Meet meet;
        bool newerMeanwhile;  // another version saved while the client was stopped
        bool mine;            // the user's side chosen; otherwise the other device's
    };
    const Case cases[] = {
        {"a cell, mine", Meet::cell, false, true},
        {"a cell, a newer version meanwhile, mine", Meet::cell, true, true},
        {"a row deleted there, kept", Meet::rowDeletedThere, false, true},
        {"a row deleted there, a newer version meanwhile, deleted", Meet::rowDeletedThere, true, false},
        {"a row deleted here, deleted", Meet::rowDeletedHere, false, true},
        {"a row deleted here, a newer version meanwhile, kept", Meet::rowDeletedHere, true, false},
        {"a column deleted there, deleted", Meet::columnDeletedThere, false, false},
        {"a column deleted there, a newer version meanwhile, kept", Meet::columnDeletedThere, true, true},
        {"a tab deleted here, deleted", Meet::tabDeletedHere, false, true},
        {"a tab deleted here, a newer version meanwhile, kept", Meet::tabDeletedHere, true, false},
        {"a tab renamed on both, mine", Meet::tabRenamedBoth, false, true},
        {"a tab renamed on both, a newer version meanwhile, theirs", Meet::tabRenamedBoth, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showEdit(kGroceries);
        // Each case starts from the first version's rows, columns and tabs.
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
        ASSERT_FALSE(form().hasUnsavedChanges());
        switch (c.meet) {
        case Meet::cell:
            enter(1, 1, QStringLiteral("1250"));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(900); });
            break;
        case Meet::rowDeletedThere:
            enter(2, 1, QStringLiteral("50"));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data.removeAt(2); });
            break;
        case Meet::rowDeletedHere:
            ASSERT_NO_FATAL_FAILURE(deleteRowFromToolbar(2));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[2][1] = SheetCellVal::number(7); });
            break;
        case Meet::columnDeletedThere:
            enter(2, 1, QStringLiteral("50"));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.deleteColAdjustingMerges(1); });
            break;
        case Meet::tabDeletedHere:
            form().deleteTab(1);
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[1].data[0][0] = SheetCellVal::text(QStringLiteral("later")); });
            break;
        case Meet::tabRenamedBoth:
            form().edit().renameTab(0, QStringLiteral("Money"));
            otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].name = QStringLiteral("Home"); });
            break;
        }
        ASSERT_TRUE(form().edit().holdsDisplacedValues()) << dump();
        const QList<SheetTabFieldsConflict> fieldsBefore = form().edit().tabFieldsConflicts();
        const QList<SheetCellConflict> cellsBefore = form().edit().cellConflicts();
        const QList<SheetLineConflict> linesBefore = form().edit().lineConflicts();
        const QList<SheetTabConflict> tabsBefore = form().edit().tabConflicts();

        // Stopped by the system, with the decision waiting; another device may save meanwhile
        // (apples' name, which no decision is about).
        form().willTerminate();
        editor.reset();
        if (c.newerMeanwhile) {
            SheetData sheet = *serverSheet(kGroceries);
            sheet.tabs[0].data[1][0] = SheetCellVal::text(QStringLiteral("green apples"));
            remoteWrite(kGroceries, {{"body", QJsonObject{{"note", *SheetData::toJSON(sheet)}}}});
        }
        makeVM();
        load();
        showEdit(kGroceries);

        EXPECT_TRUE(form().edit().holdsDisplacedValues()) << "the decision went with the restart: " << dump();
        EXPECT_EQ(form().edit().cellConflicts(), cellsBefore);
        EXPECT_EQ(form().edit().lineConflicts(), linesBefore);
        EXPECT_EQ(form().edit().tabConflicts(), tabsBefore);
        EXPECT_EQ(form().edit().tabFieldsConflicts(), fieldsBefore);
        EXPECT_TRUE(form().hasUnsavedChanges());
        if (c.newerMeanwhile) {
            EXPECT_EQ(cell(0, 1, 0).rawText(), QStringLiteral("green apples")) << "the newer version is not merged";
        }

        // The save asks about the decision, and stores the side chosen.
        chord(u"⌘S");
        ASSERT_TRUE(editor->decisionQuestion()) << "saved without asking: " << dump();
        answerDecisions(c.mine ? "sheetDecideMine" : "sheetDecideTheirs");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        const SheetData stored = *serverSheet(kGroceries);
        const int pears = pearsRow(stored);
        switch (c.meet) {
        case Meet::cell:
            EXPECT_EQ(stored.tabs[0].data[1][1], SheetCellVal::number(c.mine ? 1250 : 900));
            break;
        case Meet::rowDeletedThere:
            ASSERT_EQ(pears >= 0, c.mine);
            if (pears >= 0) {
                EXPECT_EQ(stored.tabs[0].data[pears][1], SheetCellVal::number(50));
            }
            break;
        case Meet::rowDeletedHere:
            ASSERT_EQ(pears >= 0, !c.mine);
            if (pears >= 0) {
                EXPECT_EQ(stored.tabs[0].data[pears][1], SheetCellVal::number(7));
            }
            break;
        case Meet::columnDeletedThere:
            EXPECT_EQ(stored.activeColCount(), c.mine ? 4 : 3);
            if (c.mine) {
                EXPECT_EQ(stored.tabs[0].data[2][1], SheetCellVal::number(50));
            }
            break;
        case Meet::tabDeletedHere:
            EXPECT_EQ(stored.tabs.size(), c.mine ? 1 : 2);
            break;
        case Meet::tabRenamedBoth:
            EXPECT_EQ(stored.tabs[0].name, c.mine ? QStringLiteral("Money") : QStringLiteral("Home"));
            break;
        }
        if (c.newerMeanwhile) {
            EXPECT_EQ(stored.tabs[0].data[1][0].rawText(), QStringLiteral("green apples"));
        }
        editor.reset();
    }
}

// Both devices rename the first tab: the tab shows the other device's name, marked on the strip
// and read out as such, its bar offers the user's name back, and a save asks about it by name.
TEST_F(SheetOtherDeviceTest, ATabRenamedOnBothDevicesIsMarkedUntilTheUserDecides)
{
    enum class Choice { myNameOnTheBar, theirsOnTheBar, allMineInTheQuestion };
    struct Case {
        const char* name;
        Choice choice;
        const char* stored;
    };
    for (const Case& c : {Case{"the user's name, on the bar", Choice::myNameOnTheBar, "Money"},
                          Case{"the other device's, on the bar", Choice::theirsOnTheBar, "Home"},
                          Case{"all mine, in the save's question", Choice::allMineInTheQuestion, "Money"}}) {
        SCOPED_TRACE(c.name);
        showEdit(kGroceries);
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
        form().edit().renameTab(0, QStringLiteral("Money"));
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].name = QStringLiteral("Home"); });
        ASSERT_EQ(form().edit().sheet().tabs[0].name, QStringLiteral("Home")) << dump();
        EXPECT_TRUE(form().hasUnsavedChanges());
        const QList<QToolButton*> strip = editor->tabBar()->tabButtons();
        ASSERT_FALSE(strip.isEmpty());
        EXPECT_EQ(strip[0]->accessibleName(), QStringLiteral("Home"));
        EXPECT_EQ(strip[0]->accessibleDescription(), QStringLiteral("Waits for your decision: renamed on one device and on the other"));
        clickCell(2, 0);
        ASSERT_TRUE(editor->lineBar()->isVisible()) << "the tab's name offers no choice";
        QAbstractButton* mine = button(QStringLiteral("Use My Name"));
        QAbstractButton* theirs = button(QStringLiteral("Keep Theirs"));
        ASSERT_TRUE(mine && theirs);
        if (c.choice == Choice::allMineInTheQuestion) {
            chord(u"⌘S");
            ASSERT_TRUE(editor->decisionQuestion()) << "saved without asking";
            EXPECT_TRUE(editor->decisionQuestion()->text().contains(
                QStringLiteral("Tab “Home”: your name “Money”, the other device's “Home”")))
                << editor->decisionQuestion()->text().toStdString();
            answerDecisions("sheetDecideMine");
        } else {
            QTest::mouseClick(c.choice == Choice::myNameOnTheBar ? mine : theirs, Qt::LeftButton);
            QApplication::processEvents();
            EXPECT_FALSE(form().edit().holdsDisplacedValues());
            EXPECT_FALSE(editor->lineBar()->isVisible());
            EXPECT_EQ(editor->tabBar()->tabButtons().value(0)->accessibleName(), QString::fromUtf8(c.stored));
            EXPECT_TRUE(editor->tabBar()->tabButtons().value(0)->accessibleDescription().isEmpty()) << "still marked";
            chord(u"⌘S");
            ASSERT_FALSE(editor && editor->decisionQuestion()) << "decided, yet asked again";
        }
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        EXPECT_EQ(serverSheet(kGroceries)->tabs[0].name, QString::fromUtf8(c.stored));
        editor.reset();
    }
}

// A cell of a row the other device archived, both devices changed: the archive view marks the row
// and its bar names the archived cell, and the user's value taken back lands in the archive.
TEST_F(SheetOtherDeviceTest, AnArchivedCellDecisionIsOfferedInTheArchive)
{
    showArchivedCellDecision();
    ASSERT_TRUE(form().edit().cellConflictAt(0, 1, true)) << dump();
    EXPECT_FALSE(form().edit().cellConflictAt(1, 1));
    form().edit().setShowArchive(true);
    QApplication::processEvents();
    ASSERT_TRUE(editor->conflictBar()->isVisible());
    EXPECT_EQ(editor->archiveGrid()->grid()->inputs().conflictRows, QSet<int>{0}) << "the archived row is not marked";
    EXPECT_TRUE(editor->conflictText()->text().startsWith(QStringLiteral("Archived B1 was also changed on another device")))
        << editor->conflictText()->text().toStdString();
    EXPECT_TRUE(editor->conflictText()->text().endsWith(QStringLiteral("Your value: 1250")))
        << editor->conflictText()->text().toStdString();
    QTest::mouseClick(editor->useMyValueButton(), Qt::LeftButton);
    EXPECT_FALSE(form().edit().cellConflictAt(0, 1, true));
    EXPECT_EQ(form().edit().sheet().tabs[0].archive.value_or(QList<SheetRow>()).value(0).value(1), SheetCellVal::number(1250));
}

// The archive view offers no selection: opened with its strip button while a cell of the live grid
// is selected, and clicked on an archived cell, the toolbar names no cell and its value field is
// empty (the live cell is not the one shown). The keyboard is the archive's there, and the Undo
// and Redo chords do what the toolbar's buttons do.
TEST_F(SheetOtherDeviceTest, TheArchiveViewShowsNoLiveCellAndTakesTheUndoAndRedoChords)
{
    showArchivedCellDecision();
    ASSERT_TRUE(form().edit().cellConflictAt(0, 1, true)) << dump();
    clickCell(1, 0);
    ASSERT_EQ(editor->cellRefLabel()->text(), QStringLiteral("A2"));
    ASSERT_EQ(editor->valueField()->text(), QStringLiteral("pears"));
    const auto pressChord = [](const char16_t* designed) {
        const QKeySequence seq = KeyMap::foldedSequence(KeyMap::parse(designed));
        press(Qt::Key(seq[0].key()), seq[0].keyboardModifiers());
    };
    const auto showsNoCell = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(editor->cellRefLabel()->text(), QString()) << "the live grid's cell is shown as selected";
        EXPECT_EQ(editor->valueField()->text(), QString());
        EXPECT_EQ(editor->valueField()->placeholderText(), QStringLiteral("Enter value"));
        EXPECT_FALSE(editor->valueField()->isEnabled());
        EXPECT_TRUE(editor->conflictBar()->isVisible()) << "the archived cell's decision is not offered";
    };

    QTest::mouseClick(editor->tabBar()->archiveButton(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(form().edit().showArchive());
    showsNoCell("the archive opened");
    SheetGridView* archive = editor->archiveGrid()->grid();
    EXPECT_TRUE(archive->hasFocus()) << "the keyboard stayed with the hidden grid";

    // The chords against the buttons: each step the keys take, the buttons take back and again.
    const SheetData merged = form().edit().sheet();
    ASSERT_TRUE(editor->toolButton(QStringLiteral("undoButton"))->isEnabled());
    pressChord(u"⌘Z");
    const SheetData undone = form().edit().sheet();
    ASSERT_NE(undone, merged) << "Undo did nothing in the archive";
    QTest::mouseClick(editor->toolButton(QStringLiteral("redoButton")), Qt::LeftButton);
    ASSERT_EQ(form().edit().sheet(), merged);
    QTest::mouseClick(editor->toolButton(QStringLiteral("undoButton")), Qt::LeftButton);
    ASSERT_EQ(form().edit().sheet(), undone);

    QTest::mouseClick(archive->viewport(), Qt::LeftButton, {}, archive->cellViewportRect({0, 1}).center().toPoint());
    QApplication::processEvents();
    showsNoCell("an archived cell clicked");
    pressChord(u"⇧⌘Z");
    EXPECT_EQ(form().edit().sheet(), merged) << "Redo did nothing in the archive";
    ASSERT_TRUE(form().edit().showArchive());

    // Back in the live grid, the keyboard and the selected cell come back with it.
    QTest::mouseClick(editor->tabBar()->archiveButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(editor->grid()->hasFocus());
    EXPECT_EQ(editor->cellRefLabel()->text(), QStringLiteral("A2"));
    EXPECT_EQ(editor->valueField()->text(), QStringLiteral("pears"));
}

// Undo, from the archive view, of the archiving that filled the archive: the tab's rows show
// again, with the keyboard, rather than an empty archive without the strip's toggle to leave it.
TEST_F(SheetOtherDeviceTest, UndoingTheArchivingThatFilledTheArchiveLeavesTheArchiveView)
{
    showEdit(kGroceries);
    clickCell(1, 0);
    form().edit().archiveRow(1);
    QApplication::processEvents();
    QTest::mouseClick(editor->tabBar()->archiveButton(), Qt::LeftButton);
    QApplication::processEvents();
    ASSERT_TRUE(form().edit().showArchive());
    ASSERT_TRUE(editor->archiveGrid()->grid()->hasFocus());

    const QKeySequence undo = KeyMap::foldedSequence(KeyMap::parse(u"⌘Z"));
    press(Qt::Key(undo[0].key()), undo[0].keyboardModifiers());
    EXPECT_TRUE(form().edit().currentTab().archive.value_or(QList<SheetRow>()).isEmpty()) << dump();
    EXPECT_FALSE(form().edit().showArchive()) << "an empty archive is left shown";
    EXPECT_TRUE(editor->grid()->isVisible());
    EXPECT_TRUE(editor->grid()->hasFocus());
}

}  // namespace sheetscreenstest

namespace sheetscreenstest {

// A decision waits on apples' quantity (1250 here, 900 there) when a newer version deletes apples'
// row, live or while the client is stopped: pears' record is offered nothing and given nothing;
// apples' row stays with the user's value as the decision on that row, and the save asks about
// it by name and stores the side chosen.
TEST_F(SheetOtherDeviceTest, ADecisionWhoseRowAnotherVersionDeletesBecomesTheRowsDecision)
{
    struct Case {
        const char* name;
        bool restart;  // the row deleted while the client was stopped
        bool mine;
    };
    for (const Case& c : {Case{"live, kept", false, true}, Case{"live, deleted", false, false},
                          Case{"after a restart, kept", true, true}, Case{"after a restart, deleted", true, false}}) {
        SCOPED_TRACE(c.name);
        showEdit(kGroceries);
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
        enter(1, 1, QStringLiteral("1250"));
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(900); });
        ASSERT_TRUE(form().edit().cellConflictAt(1, 1)) << dump();
        const auto deleteApples = [](SheetData& s) { s.tabs[0].data.removeAt(1); };
        if (c.restart) {
            form().willTerminate();
            editor.reset();
            SheetData sheet = *serverSheet(kGroceries);
            deleteApples(sheet);
            remoteWrite(kGroceries, {{"body", QJsonObject{{"note", *SheetData::toJSON(sheet)}}}});
            makeVM();
            load();
            showEdit(kGroceries);
        } else {
            otherDeviceSaves(kGroceries, deleteApples);
        }
        const SheetData& shown = form().edit().sheet();
        const int pears = pearsRow(shown);
        ASSERT_GE(pears, 0) << dump();
        EXPECT_EQ(cell(0, pears, 1), SheetCellVal::number(5));
        clickCell(pears, 1);
        EXPECT_FALSE(editor->conflictBar()->isVisible()) << "apples' value offered on pears";
        EXPECT_FALSE(form().edit().cellConflictAt(pears, 1));
        int apples = -1;
        for (int r = 0; r < shown.activeRowCount(); ++r)
            if (shown.cell(r, 0).rawText() == QStringLiteral("apples")) apples = r;
        ASSERT_GE(apples, 0) << "apples' row went with the user's value: " << dump();
        EXPECT_EQ(cell(0, apples, 1), SheetCellVal::number(1250));
        clickCell(apples, 0);
        ASSERT_TRUE(editor->lineBar()->isVisible()) << "no decision on apples' row";
        const QString rowName = QStringLiteral("Row %1").arg(apples + 1);
        EXPECT_TRUE(button(QStringLiteral("Keep ") + rowName) && button(QStringLiteral("Delete ") + rowName));

        chord(u"⌘S");
        ASSERT_TRUE(editor->decisionQuestion()) << "saved without asking";
        EXPECT_TRUE(editor->decisionQuestion()->text().contains(
            QStringLiteral("Tasks, %1: changed here, deleted on another device").arg(rowName)))
            << editor->decisionQuestion()->text().toStdString();
        EXPECT_FALSE(editor->decisionQuestion()->text().contains(QStringLiteral("your value 1250")))
            << editor->decisionQuestion()->text().toStdString();
        answerDecisions(c.mine ? "sheetDecideMine" : "sheetDecideTheirs");
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        const SheetData stored = *serverSheet(kGroceries);
        EXPECT_EQ(stored.tabs[0].data[pearsRow(stored)][1], SheetCellVal::number(5));
        int storedApples = -1;
        for (int r = 0; r < stored.activeRowCount(); ++r)
            if (stored.cell(r, 0).rawText() == QStringLiteral("apples")) storedApples = r;
        EXPECT_EQ(storedApples >= 0, c.mine);
        if (storedApples >= 0) {
            EXPECT_EQ(stored.tabs[0].data[storedApples][1], SheetCellVal::number(1250));
        }
        editor.reset();
    }
}

// Undo right after the merge shows the user's value in the cell, Redo the other device's again:
// the cell stays marked all the while, the bar says which value it shows, and the save still asks
// about it by name and stores the side chosen.
TEST_F(SheetOtherDeviceTest, UndoAndRedoAfterAMergeKeepTheDecisionMarked)
{
    struct Case {
        const char* name;
        int undos;
        int redos;
        const char* answer;
        double stored;
    };
    for (const Case& c : {Case{"undone, mine", 1, 0, "sheetDecideMine", 1250}, Case{"undone, theirs", 1, 0, "sheetDecideTheirs", 900},
                          Case{"undone and redone, mine", 1, 1, "sheetDecideMine", 1250},
                          Case{"undone and redone, theirs", 1, 1, "sheetDecideTheirs", 900}}) {
        SCOPED_TRACE(c.name);
        showEdit(kGroceries);
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
        enter(1, 1, QStringLiteral("1250"));
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(900); });
        ASSERT_EQ(cell(0, 1, 1), SheetCellVal::number(900)) << dump();
        // The keys go to the grid, where the user clicked.
        clickCell(3, 0);
        for (int i = 0; i < c.undos; ++i) chord(u"⌘Z");
        for (int i = 0; i < c.redos; ++i) chord(u"⇧⌘Z");
        const bool showsMine = c.undos > c.redos;
        EXPECT_EQ(cell(0, 1, 1), SheetCellVal::number(showsMine ? 1250 : 900));
        ASSERT_TRUE(form().edit().cellConflictAt(1, 1)) << "the decision went with the Undo";
        EXPECT_TRUE(SheetGridView::inputsFrom(form().edit()).conflictCells.contains(CellRef{1, 1}));
        EXPECT_TRUE(editor->grid()->accessibleText(1, 1).contains(showsMine ? QStringLiteral("the other device's value: 900")
                                                                             : QStringLiteral("your value: 1250")))
            << editor->grid()->accessibleText(1, 1).toStdString();
        clickCell(1, 1);
        ASSERT_TRUE(editor->conflictBar()->isVisible());
        EXPECT_TRUE(form().hasUnsavedChanges());

        chord(u"⌘S");
        ASSERT_TRUE(editor->decisionQuestion()) << "saved without asking";
        EXPECT_TRUE(editor->decisionQuestion()->text().contains(QStringLiteral("Tasks, B2: your value 1250, the other device's 900")))
            << editor->decisionQuestion()->text().toStdString();
        answerDecisions(c.answer);
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        EXPECT_EQ(serverSheet(kGroceries)->tabs[0].data[1][1], SheetCellVal::number(c.stored));
        editor.reset();
    }
}

// A cell decision is reached without a pointer: Escape lets the cell go and the bar stays on it,
// Shift+Tab reaches its second choice and Space takes the other device's value.
TEST_F(SheetOtherDeviceTest, ACellDecisionIsMadeByKeyboardAlone)
{
    showEdit(kGroceries);
    otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
    enter(1, 1, QStringLiteral("1250"));
    otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(900); });
    ASSERT_TRUE(form().edit().cellConflictAt(1, 1)) << dump();
    clickCell(1, 1);
    ASSERT_TRUE(editor->conflictBar()->isVisible());
    press(Qt::Key_Escape);
    EXPECT_FALSE(form().edit().selectedCell());
    EXPECT_TRUE(editor->conflictBar()->isVisible()) << "letting the cell go took the decision away";
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), editor->keepTheirsButton())
        << "the keyboard is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    press(Qt::Key_Space);
    EXPECT_FALSE(form().edit().cellConflictAt(1, 1));
    EXPECT_EQ(cell(0, 1, 1), SheetCellVal::number(900));
    EXPECT_FALSE(editor->conflictBar()->isVisible());
}

// Every kind of decision marks its tab on the strip alike, read out by name, and the mark goes
// with the tab's last decision, never before: a row or a column one side deleted while the other
// changed it, a cell both changed, an archived cell, and two decisions on one tab made one after
// the other. The other tab, where nothing waits, stays unmarked.
TEST_F(SheetOtherDeviceTest, EveryTabHoldingADecisionIsMarkedUntilItsLastIsMade)
{
    struct Case {
        const char* name;
        std::function<void()> here;             // the user's change
        std::function<void(SheetData&)> there;  // the other device's
        // What the mark reads after each decision but the last; each decision made in turn.
        std::vector<std::pair<const char*, std::function<void()>>> decisions;
    };
    const auto choose = [this](const QString& name) {
        QAbstractButton* b = button(name);
        ASSERT_TRUE(b) << "no choice " << name.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        QApplication::processEvents();
    };
    const auto keepPears = [this, choose] {
        const int at = pearsRow(form().edit().sheet());
        ASSERT_GE(at, 0) << dump();
        clickCell(at, 0);
        choose(QStringLiteral("Keep Row %1").arg(at + 1));
    };
    const auto useMine = [this, choose](int row, int col) {
        return [this, choose, row, col] {
            clickCell(row, col);
            choose(QStringLiteral("Use My Value"));
        };
    };
    const Case cases[] = {
        {"a row deleted there, changed here", [this] { enter(2, 1, QStringLiteral("50")); },
         [](SheetData& s) { s.tabs[0].data.removeAt(2); }, {{"a row deleted on one device and changed on the other", keepPears}}},
        {"a row deleted here, changed there", [this] { ASSERT_NO_FATAL_FAILURE(deleteRowFromToolbar(2)); },
         [](SheetData& s) { s.tabs[0].data[2][1] = SheetCellVal::number(7); },
         {{"a row deleted on one device and changed on the other", keepPears}}},
        {"a column deleted there, changed here", [this] { enter(2, 1, QStringLiteral("50")); },
         [](SheetData& s) { s.deleteColAdjustingMerges(1); },
         {{"a column deleted on one device and changed on the other",
           [this, choose] {
               clickCell(1, 1);
               choose(QStringLiteral("Delete Column B"));
           }}}},
        {"a cell changed on both", [this] { enter(1, 1, QStringLiteral("1250")); },
         [](SheetData& s) { s.tabs[0].data[1][1] = SheetCellVal::number(900); },
         {{"a cell changed on one device and on the other", useMine(1, 1)}}},
        {"an archived cell changed on both", [this] { enter(1, 1, QStringLiteral("1250")); },
         [](SheetData& s) {
             s.tabs[0].data[1][1] = SheetCellVal::number(900);
             s.archiveRow(1);
         },
         {{"an archived cell changed on one device and on the other",
           [this] {
               form().edit().setShowArchive(true);
               QApplication::processEvents();
               ASSERT_TRUE(editor->conflictBar()->isVisible());
               QTest::mouseClick(editor->useMyValueButton(), Qt::LeftButton);
               QApplication::processEvents();
           }}}},
        {"a cell and a row on one tab",
         [this] {
             enter(1, 1, QStringLiteral("1250"));
             enter(2, 1, QStringLiteral("50"));
         },
         [](SheetData& s) {
             s.tabs[0].data[1][1] = SheetCellVal::number(900);
             s.tabs[0].data.removeAt(2);
         },
         {{"a cell changed on one device and on the other; a row deleted on one device and changed on the other", useMine(1, 1)},
          {"a row deleted on one device and changed on the other", keepPears}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showEdit(kGroceries);
        otherDeviceSaves(kGroceries, [](SheetData& s) { s.tabs = typedSheet().tabs; });
        ASSERT_FALSE(form().hasUnsavedChanges());
        c.here();
        otherDeviceSaves(kGroceries, c.there);
        ASSERT_TRUE(form().edit().holdsDisplacedValues()) << dump();
        for (const auto& [reads, decide] : c.decisions) {
            SCOPED_TRACE(reads);
            const QList<QToolButton*> strip = editor->tabBar()->tabButtons();
            ASSERT_EQ(strip.size(), 2);
            EXPECT_TRUE(strip[0]->property("waitsForDecision").toBool()) << "the tab is not marked";
            EXPECT_EQ(strip[0]->accessibleName(), QStringLiteral("Tasks"));
            EXPECT_EQ(strip[0]->accessibleDescription(), QStringLiteral("Waits for your decision: ") + QString::fromLatin1(reads));
            EXPECT_FALSE(strip[1]->property("waitsForDecision").toBool()) << "the tab where nothing waits is marked";
            EXPECT_TRUE(strip[1]->accessibleDescription().isEmpty());
            ASSERT_NO_FATAL_FAILURE(decide());
        }
        EXPECT_FALSE(form().edit().holdsDisplacedValues()) << dump();
        const QList<QToolButton*> strip = editor->tabBar()->tabButtons();
        ASSERT_FALSE(strip.isEmpty());
        EXPECT_FALSE(strip[0]->property("waitsForDecision").toBool()) << "the mark stayed after the last decision";
        EXPECT_TRUE(strip[0]->accessibleDescription().isEmpty());
        form().edit().setShowArchive(false);
        chord(u"⌘S");
        ASSERT_FALSE(editor && editor->decisionQuestion()) << "decided, yet asked";
        ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kGroceries); }, 2'000)) << dump();
        editor.reset();
    }
}

}  // namespace sheetscreenstest
