// The decisions a merge names beyond cells, rows and columns, through the real screen against the
// stand-in server and Safe: a pairing it could only guess ("Row 3 here may be the other device's
// row 1") is marked on its row, named with both readings' values and decided on the bar, by
// keyboard alone; an archived row the other device deleted while it was changed here is offered
// in the archive. Both keep the tab changed, make the save ask by name, and come back after a
// restart.

#include "SheetEditorFixture.h"

#include "Sheets/Screens/SheetTabBarView.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QToolButton>

namespace sheetscreenstest {
namespace {

// "Long list": one empty tab of 30 rows, long enough that an edit near its top grows nothing.
const QString kRecordsSheet = QStringLiteral("big");

QStringList guessRecordsOf(const SheetData& s, bool archive = false)
{
    QStringList out;
    for (const SheetRow& row : archive ? s.tabs[0].archive.value_or(QList<SheetRow>()) : s.tabs[0].data) {
        QStringList cells;
        for (int c = 0; c < 2; ++c) cells << (c < row.size() && !row[c].isEmpty() ? row[c].rawText() : QStringLiteral("_"));
        if (cells != QStringList{"_", "_"}) out << cells.join(u'|');
    }
    return out;
}

class SheetGuessDecisionTest : public SheetEditorFixture {
protected:
    SheetFormVM& form() const { return *editor->formVM(); }
    // The tab holds p|1, q|1, r|2 above its blank rows, as the other device saved it.
    void openRecords()
    {
        showEdit(kRecordsSheet);
        otherDeviceSaves(kRecordsSheet, [](SheetData& s) {
            const QList<QPair<QString, double>> rows{{"p", 1}, {"q", 1}, {"r", 2}};
            for (int r = 0; r < rows.size(); ++r) {
                s.tabs[0].data[r][0] = SheetCellVal::text(rows[r].first);
                s.tabs[0].data[r][1] = SheetCellVal::number(rows[r].second);
            }
        });
        ASSERT_FALSE(form().hasUnsavedChanges());
    }
    void enter(int row, int col, const QString& text)
    {
        clickCell(row, col);
        typeInValueField(text);
        QTest::keyClick(editor->valueField(), Qt::Key_Return);
        QApplication::processEvents();
    }
    // A2 typed as "p" here leaves the first two records alike; the other device changes p's B to 9
    // and moves its row below r's: which of the two it moved only a guess can say.
    void meetGuess()
    {
        enter(1, 0, QStringLiteral("p"));
        otherDeviceSaves(kRecordsSheet, [](SheetData& s) {
            s.tabs[0].data[0][1] = SheetCellVal::number(9);
            s.tabs[0].data.move(0, 2);
        });
    }
    // Stopped by the system with the decisions waiting, and opened again.
    void restart()
    {
        form().willTerminate();
        editor.reset();
        makeVM();
        load();
        showEdit(kRecordsSheet);
    }
};

}  // namespace

// The guess is marked on row 3 and counts as a change; ⌘S asks about it by name with both
// readings' values, Return reviews it, and the bar names it; Escape lets the cell go, Shift+Tab
// reaches the bar's second choice, and Space takes the other reading, which the next ⌘S stores.
TEST_F(SheetGuessDecisionTest, AGuessedPairingIsDecidedByKeyboardAlone)
{
    ASSERT_NO_FATAL_FAILURE(openRecords());
    meetGuess();
    SheetEditVM& edit = form().edit();
    ASSERT_EQ(guessRecordsOf(edit.sheet()), (QStringList{"p|1", "r|2", "p|9"})) << dump();
    ASSERT_TRUE(edit.guessConflictAt(false, false, 2)) << dump();
    EXPECT_TRUE(SheetGridView::inputsFrom(edit).conflictRows.contains(2));
    EXPECT_TRUE(form().hasUnsavedChanges());
    // The tab is marked as every tab holding a decision is.
    ASSERT_FALSE(editor->tabBar()->tabButtons().isEmpty());
    EXPECT_TRUE(editor->tabBar()->tabButtons()[0]->property("waitsForDecision").toBool());
    EXPECT_EQ(editor->tabBar()->tabButtons()[0]->accessibleDescription(),
              QStringLiteral("Waits for your decision: rows or columns paired by a guess"));

    clickCell(0, 0);
    chord(u"⌘S");
    QMessageBox* box = editor->decisionQuestion();
    ASSERT_TRUE(box) << "saved without asking: " << dump();
    EXPECT_TRUE(box->text().contains(QStringLiteral("Row 3 here may be the other device's row 1: this reading p, 9; the other p, 1")))
        << box->text().toStdString();
    QTest::keyClick(box, Qt::Key_Return);  // Review, the default
    QApplication::processEvents();
    QApplication::setActiveWindow(editor.get());
    QApplication::processEvents();
    ASSERT_TRUE(driveUntil([&] { return editor->lineBar()->isVisible(); }, 2'000)) << "Review did not go to the row";
    EXPECT_EQ(edit.selectedCell(), (CellRef{2, 0}));
    QLabel* text = editor->lineBar()->findChild<QLabel*>();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), QStringLiteral("Row 3 here may be the other device's row 1. This reading: p, 9. The other: p, 1."));
    EXPECT_EQ(editor->keepLineButton()->accessibleName(), QStringLiteral("Keep This Reading"));
    EXPECT_EQ(editor->deleteLineButton()->accessibleName(), QStringLiteral("Take the Other Reading"));

    editor->grid()->setFocus();  // where Review leaves the keyboard on a platform that hands it back
    QApplication::processEvents();
    press(Qt::Key_Escape);
    EXPECT_FALSE(edit.selectedCell());
    EXPECT_TRUE(editor->lineBar()->isVisible()) << "letting the cell go took the decision away";
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), editor->deleteLineButton())
        << "the keyboard is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    press(Qt::Key_Space);
    EXPECT_EQ(guessRecordsOf(edit.sheet()), (QStringList{"p|1", "p|9", "r|2"}));
    EXPECT_TRUE(edit.guessConflicts().isEmpty());
    EXPECT_FALSE(editor->lineBar()->isVisible());
    EXPECT_FALSE(editor->tabBar()->tabButtons()[0]->property("waitsForDecision").toBool()) << "the mark stayed";

    editor->grid()->setFocus();
    QApplication::processEvents();
    chord(u"⌘S");
    EXPECT_FALSE(editor->decisionQuestion());
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kRecordsSheet); }, 2'000)) << dump();
    EXPECT_EQ(guessRecordsOf(*serverSheet(kRecordsSheet)), (QStringList{"p|1", "p|9", "r|2"}));
}

// Both kinds wait through a later version and a restart on the stand-in: the guess on its row, the
// archived row in the archive, where the bar offers it (keep or delete); the save asks about each
// by name, and the archived row deleted and the reading kept are what is stored.
TEST_F(SheetGuessDecisionTest, AGuessAndAnArchivedRowWaitThroughARestartAndTheSaveAsksByName)
{
    ASSERT_NO_FATAL_FAILURE(openRecords());
    meetGuess();
    SheetEditVM* edit = &form().edit();
    ASSERT_EQ(guessRecordsOf(edit->sheet()), (QStringList{"p|1", "r|2", "p|9"})) << dump();
    ASSERT_TRUE(edit->guessConflictAt(false, false, 2)) << dump();
    // And r's row: B2 typed as 20 and the row archived here, while the other device deletes it.
    enter(1, 1, QStringLiteral("20"));
    edit->archiveRow(1);
    otherDeviceSaves(kRecordsSheet, [](SheetData& s) { s.tabs[0].data.removeAt(1); });
    edit = &form().edit();
    ASSERT_EQ(guessRecordsOf(edit->sheet(), true), QStringList{"r|20"}) << dump();
    ASSERT_TRUE(edit->lineConflictAt(false, 0, true)) << dump();
    ASSERT_EQ(edit->guessConflicts().size(), 1) << "a later version took the guess away";
    const QList<SheetGuessConflict> guesses = edit->guessConflicts();
    const QList<SheetLineConflict> lines = edit->lineConflicts();
    const SheetData shown = edit->sheet();

    ASSERT_NO_FATAL_FAILURE(restart());
    edit = &form().edit();
    EXPECT_EQ(edit->guessConflicts(), guesses) << dump();
    EXPECT_EQ(edit->lineConflicts(), lines);
    EXPECT_EQ(guessRecordsOf(edit->sheet()), guessRecordsOf(shown));
    EXPECT_TRUE(form().hasUnsavedChanges());

    clickCell(0, 0);
    chord(u"⌘S");
    QMessageBox* box = editor->decisionQuestion();
    ASSERT_TRUE(box) << "saved without asking: " << dump();
    EXPECT_TRUE(box->text().contains(QStringLiteral("Archived row 1: changed here, deleted on another device"))) << box->text().toStdString();
    EXPECT_TRUE(box->text().contains(QStringLiteral("here may be"))) << box->text().toStdString();
    auto* review = box->findChild<QPushButton*>(QStringLiteral("sheetDecideReview"));
    ASSERT_TRUE(review);
    review->click();
    QApplication::processEvents();
    QApplication::setActiveWindow(editor.get());
    QApplication::processEvents();
    // The archived row comes first, in the archive view.
    ASSERT_TRUE(driveUntil([&] { return edit->showArchive() && editor->lineBar()->isVisible(); }, 2'000)) << dump();
    EXPECT_EQ(editor->deleteLineButton()->accessibleName(), QStringLiteral("Delete Archived Row 1"));
    QTest::mouseClick(editor->deleteLineButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_TRUE(guessRecordsOf(edit->sheet(), true).isEmpty());
    EXPECT_TRUE(edit->lineConflicts().isEmpty());
    EXPECT_FALSE(edit->showArchive()) << "left in the view of an empty archive";

    // The guess is what is left to decide: Keep This Reading on its row.
    const SheetGuessConflict g = edit->guessConflicts().first();
    ASSERT_GE(g.index, 0);
    clickCell(g.column ? 0 : g.index, g.column ? g.index : 0);
    ASSERT_TRUE(editor->lineBar()->isVisible());
    const QStringList kept = guessRecordsOf(edit->sheet());
    QTest::mouseClick(editor->keepLineButton(), Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_FALSE(edit->holdsDisplacedValues());
    chord(u"⌘S");
    EXPECT_FALSE(editor->decisionQuestion());
    ASSERT_TRUE(driveUntil([&] { return !vm->hasEditTab(kRecordsSheet); }, 2'000)) << dump();
    EXPECT_EQ(guessRecordsOf(*serverSheet(kRecordsSheet)), kept);
    EXPECT_TRUE(guessRecordsOf(*serverSheet(kRecordsSheet), true).isEmpty());
}

}  // namespace sheetscreenstest
