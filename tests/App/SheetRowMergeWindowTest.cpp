// Another device of the same account changes the budget sheet and saves, while it is being edited
// in the window. Ctrl+S meets the newer version and merges it in:
// - a row inserted there: the typed amount stays on Food, the other device's row keeps its own,
//   nothing is marked as a conflict, and the next Ctrl+S writes both;
// - Food's amount changed on both, Food's row deleted on one side and changed on the other: the
//   place stays marked until the user decides, the next Ctrl+S (or Back) asks about it by name
//   and writes nothing unasked, and what the user chooses is what is stored.

#include "Sheets/Grid/SheetGridView.h"
#include "Sheets/Screens/SheetFormVM.h"
#include "Sheets/Screens/SheetFormView.h"
#include "Sheets/SheetEditVM.h"
#include "Sheets/SheetModel.h"

#include "SheetWindowSteps.h"

#include <QAbstractButton>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QStringList>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace {

using namespace apptest;

using SheetRowMergeWindowTest = SheetWindowSteps;

class SheetDecisionWindowTest : public SheetWindowSteps {
protected:
    // The other device writes the budget sheet as `change` leaves it; no push tells of it, and
    // Ctrl+S here meets it and merges it in.
    void otherDeviceWritesAndCtrlSMeetsIt(SheetFormView* sheet, const std::function<void(SheetData&)>& change)
    {
        SheetData theirs = *storedSheet("103");
        change(theirs);
        const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote"},
                                                         {"id", "103"},
                                                         {"body", QJsonObject{{"note", *SheetData::toJSON(theirs)}}},
                                                         {"push", false}});
        ASSERT_TRUE(out.value("ok").toBool());
        key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(mvtest::runUntil([&] {
            return sheet->formVM()->edit().holdsDisplacedValues() && !sheet->formVM()->isSaving();
        }, kHangBoundMs)) << logText();
        EXPECT_EQ(storedVersion("103"), 2) << "written over the other device's version";
    }
    // Ctrl+S while a row's decision waits: the question names it (`named`), stores nothing, and
    // its Review goes to the row's bar.
    void ctrlSAsksAndReviewGoesToTheRow(SheetFormView* sheet, const QString& named)
    {
        key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(mvtest::runUntil([&] { return sheet->decisionQuestion() != nullptr; }, kHangBoundMs)) << logText();
        EXPECT_TRUE(sheet->decisionQuestion()->text().contains(named)) << sheet->decisionQuestion()->text().toStdString();
        ASSERT_NO_FATAL_FAILURE(answer(sheet, "sheetDecideReview"));
        EXPECT_EQ(storedVersion("103"), 2);
        ASSERT_TRUE(mvtest::runUntil([&] { return sheet->lineBar()->isVisible(); }, kHangBoundMs)) << "Review did not go to the row";
        // With the keyboard in the grid, on the row: Down and Up move from it.
        const std::optional<CellRef> at = sheet->formVM()->edit().selectedCell();
        ASSERT_TRUE(at);
        key(Qt::Key_Down);
        EXPECT_EQ(sheet->formVM()->edit().selectedCell(), (CellRef{at->row + 1, at->col})) << "the keyboard is not in the grid after Review";
        key(Qt::Key_Up);
        EXPECT_EQ(sheet->formVM()->edit().selectedCell(), at);
    }
    // The question asked while decisions wait, answered with one of its buttons.
    void answer(SheetFormView* sheet, const char* button)
    {
        QMessageBox* box = sheet->decisionQuestion();
        ASSERT_TRUE(box);
        auto* b = box->findChild<QPushButton*>(QString::fromLatin1(button));
        ASSERT_TRUE(b);
        click(b);
    }
    static int foodRow(const SheetData& s)
    {
        for (int r = 0; r < s.activeRowCount(); ++r)
            if (s.cell(r, 0).rawText() == QStringLiteral("Food")) return r;
        return -1;
    }
    // Deletes Food's row with the toolbar's Delete Row, answering its question.
    void deleteFoodRow(SheetFormView* sheet)
    {
        SheetGridView* grid = sheet->grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect({1, 0}).center().toPoint());
        mvtest::processEvents();
        click(sheet->toolButton(QStringLiteral("deleteRowButton")));
        QAbstractButton* yes = nullptr;
        ASSERT_TRUE(mvtest::runUntil([&] {
            for (QMessageBox* box : sheet->findChildren<QMessageBox*>())
                for (QAbstractButton* b : box->buttons())
                    if (box->isVisible() && b->text() == QStringLiteral("Delete")) yes = b;
            return yes != nullptr;
        }, kHangBoundMs));
        click(yes);
        ASSERT_EQ(foodRow(sheet->formVM()->edit().sheet()), -1);
        // The keyboard is back in the grid: Right moves from the row's first cell.
        key(Qt::Key_Right);
        EXPECT_EQ(sheet->formVM()->edit().selectedCell(), (CellRef{1, 1})) << "the keyboard is not in the grid after Delete";
        key(Qt::Key_Left);
    }
};

TEST_F(SheetRowMergeWindowTest, ARowInsertedOnAnotherDeviceLeavesTheTypedAmountOnItsRecord)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    const std::optional<SheetData> first = storedSheet("103");
    ASSERT_TRUE(first);
    // B2, Food's amount, typed as 800 and committed.
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(sheet, CellRef{1, 1}, QStringLiteral("800")));

    // The other device inserts "Savings", 300, above Food and saves; no push tells of it.
    SheetData theirs = *first;
    theirs.insertRowAdjustingMerges(1);
    theirs.setCell(1, 0, SheetCellVal::text(QStringLiteral("Savings")));
    theirs.setCell(1, 1, SheetCellVal::number(300));
    const QJsonObject out = standInControl(standIn, {{"cmd", "writes_remote"},
                                                     {"id", "103"},
                                                     {"body", QJsonObject{{"note", *SheetData::toJSON(theirs)}}},
                                                     {"push", false}});
    ASSERT_TRUE(out.value("ok").toBool());
    logs.clear();

    // Ctrl+S meets the newer version and merges it into the editor.
    key(Qt::Key_S, Qt::ControlModifier);
    // The rows that hold something (typing near the end added empty rows below).
    const auto column = [&](int col) {
        QStringList texts;
        const SheetData& s = sheet->formVM()->edit().sheet();
        for (int r = 0; r < s.activeRowCount(); ++r) texts << s.cell(r, col).rawText();
        while (!texts.isEmpty() && texts.last().isEmpty()) texts.removeLast();
        return texts;
    };
    ASSERT_TRUE(mvtest::runUntil([&] {
        return column(0) == QStringList{"Rent", "Savings", "Food", "Total"} && !sheet->formVM()->isSaving();
    }, kHangBoundMs)) << column(0).join(u',').toStdString() << "\n" << logText();
    EXPECT_EQ(column(1), (QStringList{"1200", "300", "800", "=SUM(B1:B2)"}));
    EXPECT_TRUE(sheet->formVM()->edit().cellConflicts().isEmpty());
    EXPECT_EQ(sheet->versionLabel()->text(), QStringLiteral("v2")) << "the edit builds on the other device's version";
    EXPECT_EQ(storedVersion("103"), 2) << "nothing was written over the other device's row";
    EXPECT_FALSE(logText().find("Conflict detected") != std::string::npos) << logText();

    // Neither the Savings row nor Food's amount offers anything to resolve.
    SheetGridView* grid = sheet->grid();
    for (const CellRef at : {CellRef{1, 1}, CellRef{2, 1}}) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect(at).center().toPoint());
        mvtest::processEvents();
        EXPECT_FALSE(sheet->conflictBar()->isVisible()) << at.row;
    }

    // Saved again: both the other device's row and the typed amount are written.
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("103") == 3; }, kHangBoundMs)) << logText();
    const std::optional<SheetData> saved = storedSheet("103");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->cell(1, 0), SheetCellVal::text(QStringLiteral("Savings")));
    EXPECT_EQ(saved->cell(1, 1), SheetCellVal::number(300));
    EXPECT_EQ(saved->cell(2, 0), SheetCellVal::text(QStringLiteral("Food")));
    EXPECT_EQ(saved->cell(2, 1), SheetCellVal::number(800));
}

// Both devices change Food's amount: the other device's 900 shows and 1250 is offered back; the
// next Ctrl+S asks about B2 by name instead of saving 900 unasked, and Keep All Mine stores 1250.
TEST_F(SheetDecisionWindowTest, BothDevicesChangeOneCellAndCtrlSAsksAboutIt)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(sheet, CellRef{1, 1}, QStringLiteral("1250")));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesAndCtrlSMeetsIt(sheet, [](SheetData& s) { s.setCell(1, 1, SheetCellVal::number(900)); }));
    EXPECT_EQ(sheet->formVM()->edit().sheet().cell(1, 1), SheetCellVal::number(900));
    ASSERT_TRUE(sheet->formVM()->edit().cellConflictAt(1, 1));

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return sheet->decisionQuestion() != nullptr; }, kHangBoundMs)) << logText();
    EXPECT_TRUE(sheet->decisionQuestion()->text().contains(QStringLiteral("B2: your value 1250, the other device's 900")))
        << sheet->decisionQuestion()->text().toStdString();
    EXPECT_EQ(storedVersion("103"), 2);
    EXPECT_EQ(qobject_cast<SheetFormView*>(noteContent()), sheet) << "the editor was left";
    ASSERT_NO_FATAL_FAILURE(answer(sheet, "sheetDecideMine"));
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("103") == 3; }, kHangBoundMs)) << logText();
    EXPECT_EQ(storedSheet("103")->cell(1, 1), SheetCellVal::number(1250));
}

// The same, left with Back: the question names B2 and offers to leave without saving as well;
// Keep All Theirs leaves with the other device's 900.
TEST_F(SheetDecisionWindowTest, BothDevicesChangeOneCellAndBackAsksAboutIt)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(sheet, CellRef{1, 1}, QStringLiteral("1250")));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesAndCtrlSMeetsIt(sheet, [](SheetData& s) { s.setCell(1, 1, SheetCellVal::number(900)); }));

    click(sheet->backButton());
    ASSERT_TRUE(mvtest::runUntil([&] { return sheet->decisionQuestion() != nullptr; }, kHangBoundMs)) << logText();
    EXPECT_FALSE(sheet->closeQuestion()) << "the plain question, which names nothing";
    EXPECT_TRUE(sheet->decisionQuestion()->text().contains(QStringLiteral("B2: your value 1250")));
    EXPECT_TRUE(sheet->decisionQuestion()->findChild<QPushButton*>(QStringLiteral("sheetDecideDontSave")));
    ASSERT_NO_FATAL_FAILURE(answer(sheet, "sheetDecideTheirs"));
    ASSERT_TRUE(mvtest::runUntil([&] { return qobject_cast<SheetDetailView*>(noteContent()) != nullptr; }, kHangBoundMs))
        << logText();
    // What else the edit changed (typing near the end grew empty rows) is saved with it.
    EXPECT_EQ(storedSheet("103")->cell(1, 1), SheetCellVal::number(900));
}

// Food's row deleted on the other device while its amount was typed here: the row stays, marked,
// and the next Ctrl+S asks about it by name; Review goes to it, whose bar deletes it, and the save
// then stores the sheet without it.
TEST_F(SheetDecisionWindowTest, ARowDeletedOnAnotherDeviceWhileTypedIntoStaysUntilTheUserDecides)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(sheet, CellRef{1, 1}, QStringLiteral("800")));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesAndCtrlSMeetsIt(sheet, [](SheetData& s) { s.deleteRowAdjustingMerges(1); }));
    const SheetEditVM& edit = sheet->formVM()->edit();
    ASSERT_EQ(foodRow(edit.sheet()), 1);
    EXPECT_EQ(edit.sheet().cell(1, 1), SheetCellVal::number(800));
    ASSERT_TRUE(edit.lineConflictAt(false, 1)) << "nothing marks Food's row once the banner has gone";
    EXPECT_TRUE(SheetGridView::inputsFrom(edit).conflictRows.contains(1));

    ASSERT_NO_FATAL_FAILURE(ctrlSAsksAndReviewGoesToTheRow(sheet, QStringLiteral("Row 2: changed here, deleted on another device")));
    EXPECT_EQ(sheet->deleteLineButton()->accessibleName(), QStringLiteral("Delete Row 2"));
    click(sheet->deleteLineButton());
    EXPECT_EQ(foodRow(edit.sheet()), -1);
    EXPECT_FALSE(sheet->lineBar()->isVisible());

    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("103") == 3; }, kHangBoundMs)) << logText();
    EXPECT_EQ(foodRow(*storedSheet("103")), -1);
}

// In a pane too narrow for the text and both choices side by side (a split at the window's
// least size), the choices go under the text, and under each other where even the two do not fit:
// each keeps its whole name, inside the bar.
TEST_F(SheetDecisionWindowTest, ADecisionInANarrowPaneKeepsItsChoicesWhole)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    ASSERT_NO_FATAL_FAILURE(typeIntoCell(sheet, CellRef{1, 1}, QStringLiteral("800")));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesAndCtrlSMeetsIt(sheet, [](SheetData& s) { s.deleteRowAdjustingMerges(1); }));
    SheetGridView* grid = sheet->grid();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->cellViewportRect({1, 0}).center().toPoint());
    QWidget* bar = sheet->lineBar();
    ASSERT_TRUE(mvtest::runUntil([&] { return bar->isVisible(); }, kHangBoundMs)) << "selecting the row shows its choices";
    const QList<QPushButton*> choices{sheet->keepLineButton(), sheet->deleteLineButton()};
    for (const int width : {900, 240, 170}) {
        SCOPED_TRACE(width);
        bar->resize(width, bar->height());  // the choices take their places for the new width
        bar->resize(width, std::max(bar->layout()->totalHeightForWidth(width), bar->layout()->totalMinimumSize().height()));
        bar->layout()->activate();
        for (QPushButton* b : choices) {
            const QRect at(b->mapTo(bar, QPoint(0, 0)), b->size());
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
            EXPECT_TRUE(bar->rect().contains(at)) << b->text().toStdString();
        }
        const QRect keep(choices[0]->mapTo(bar, QPoint(0, 0)), choices[0]->size());
        const QRect drop(choices[1]->mapTo(bar, QPoint(0, 0)), choices[1]->size());
        EXPECT_FALSE(keep.intersects(drop));
        if (width == 900) {
            EXPECT_EQ(keep.top(), drop.top()) << "side by side where there is room";
        }
        if (width == 170) {
            EXPECT_GT(drop.top(), keep.top()) << "under each other where the two do not fit";
        }
        EXPECT_FALSE(bar->grab().isNull());
    }
}

// The user's own unsaved deletion of Food's row, when the other device saves a change of Food:
// the row comes back with the other device's value, marked; the tab still counts as changed.
// Undo does not take the row away again (that would take its decision with it, and the next
// Ctrl+S would drop the other device's change unasked): Ctrl+S asks about the row by name, and
// the row's Delete Row decides it.
TEST_F(SheetDecisionWindowTest, TheUsersOwnRowDeletionMetByAnEditOfTheRowStaysMarkedUntilDecided)
{
    SheetFormView* sheet = nullptr;
    ASSERT_NO_FATAL_FAILURE(openBudgetSheetEditor(sheet));
    ASSERT_NO_FATAL_FAILURE(deleteFoodRow(sheet));
    ASSERT_NO_FATAL_FAILURE(otherDeviceWritesAndCtrlSMeetsIt(sheet, [](SheetData& s) { s.setCell(1, 1, SheetCellVal::number(999)); }));
    const SheetEditVM& edit = sheet->formVM()->edit();
    ASSERT_EQ(foodRow(edit.sheet()), 1);
    EXPECT_EQ(edit.sheet().cell(1, 1), SheetCellVal::number(999));
    ASSERT_TRUE(edit.lineConflictAt(false, 1));
    EXPECT_TRUE(edit.lineConflictAt(false, 1)->takenLocally);
    EXPECT_TRUE(sheet->formVM()->hasUnsavedChanges()) << "the tab shows no changes";
    EXPECT_TRUE(main->notes().editingHasChanges(QStringLiteral("103")));
    EXPECT_FALSE(sheet->toolButton(QStringLiteral("undoButton"))->isEnabled()) << "Undo would take the decision away";

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(foodRow(edit.sheet()), 1);
    ASSERT_TRUE(edit.lineConflictAt(false, 1)) << "Ctrl+Z took the row's decision away";
    ASSERT_NO_FATAL_FAILURE(ctrlSAsksAndReviewGoesToTheRow(sheet, QStringLiteral("Row 2")));
    click(sheet->deleteLineButton());
    EXPECT_EQ(foodRow(edit.sheet()), -1);
    EXPECT_TRUE(edit.lineConflicts().isEmpty());
    key(Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(mvtest::runUntil([&] { return storedVersion("103") == 3; }, kHangBoundMs)) << logText();
    EXPECT_EQ(foodRow(*storedSheet("103")), -1);
}

}  // namespace
